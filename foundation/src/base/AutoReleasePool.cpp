/*
 * Keeps a per-thread stack of pools of objects whose release is deferred. The top pool lives in
 * the thread's TLS record, and each nested pool points to its parent. Objects handed to Add are
 * stored in chained pages of the current pool, and each is released once when that pool drains.
 * Create pushes a new pool or reuses an idle root pool, and Dispose drains the pool and pops it.
 * TlsFinalize drains the whole chain when the thread ends.
 */
#include <kqfoundation/base/IKQAutoReleasePool.h>

#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/impl/KQProtector.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::base {

AutoReleasePool::AutoReleasePool(AutoReleasePool* parent)
    : m_currentPage(&m_firstPage)
    , m_parent(parent)
{
}

// Callers drain before deleting: draining needs the thread's chain in a
// known state, which only they know.
AutoReleasePool::~AutoReleasePool() = default;

// Uses Peek rather than Get, so a thread that never made a pool gets null instead of a new record.
AutoReleasePool* AutoReleasePool::Current()
{
    thread::TLS::Record* record = thread::TLS::Peek();
    return record ? static_cast<AutoReleasePool*>(record->pool) : nullptr;
}

IKQAutoReleasePool* IKQAutoReleasePool::Create()
{
    thread::TLS::Record* record = thread::TLS::Get();
    auto* current = static_cast<AutoReleasePool*>(record->pool);
    // A root pool (one with no parent) that was disposed stays in the record and is handed out
    // again. Otherwise a new pool goes on top, with the current pool as its parent.
    if (current && !current->m_inUse) {
        current->m_inUse = true;
        return current;
    }
    auto* pool = new AutoReleasePool(current);
    record->pool = pool;
    return pool;
}

// The memory is wrapped in an autoreleased data object that owns it, so it goes back to the
// allocator when the current pool drains. If wrapping throws, the memory is freed here and the
// error passes on.
void* IKQAutoReleasePool::TempMemory(std::size_t size, IKQAllocator* allocator)
{
    if (!allocator)
        KQNullPtr::Throw();
    void* memory = allocator->Allocate(size);
    try {
        data::IKQData::Wrap(memory, static_cast<int32_t>(size), allocator);
    } catch (...) {
        allocator->Deallocate(memory);
        throw;
    }
    return memory;
}

void AutoReleasePool::Add(IKQType* object)
{
    AutoReleasePool* pool = Current();
    if (!pool) {
        util::KQLog::Error("*** IKQAutoReleasePool: Object %p of class %& autoreleased with no pool in place - just leaking",
            object, object);
        return;
    }
    pool->Insert(object);
}

void AutoReleasePool::Insert(IKQType* object)
{
    if (!m_currentPage) { // Draining: nothing may be held any more.
        object->Release();
        return;
    }
    // On a full page, a new page is put in front, so the pages run from the newest back to
    // m_firstPage.
    if (m_pageCount == kPageSlots) {
        Page* page = new Page();
        page->previous = m_currentPage;
        m_currentPage = page;
        m_pageCount = 0;
    }
    m_currentPage->slots[m_pageCount++] = object;
    ++m_count;
}

int AutoReleasePool::PageCount() const
{
    int pages = 0;
    for (const Page* page = m_currentPage; page; page = page->previous)
        ++pages;
    return pages;
}

void AutoReleasePool::Drain()
{
    // Only the newest page is partly filled, and every older page holds kPageSlots objects, hence
    // the reset after the first page. Clearing m_currentPage first makes objects autoreleased by
    // the releases below get released at once.
    Page* page = m_currentPage;
    int slotsInPage = m_pageCount;
    m_currentPage = nullptr;

    // Pools entered after this one and not left yet go first, newest first.
    if (thread::TLS::Record* record = thread::TLS::Peek()) {
        while (record->pool && record->pool != this) {
            auto* above = static_cast<AutoReleasePool*>(record->pool);
            if (!above->m_parent)
                break; // Not on this thread's chain: leave it alone.
            // Dispose pops the pool above off the record, so the loop moves down the chain.
            above->Dispose();
        }
    }

    while (page) {
        for (int slot = 0; slot < slotsInPage; ++slot)
            page->slots[slot]->Release();
        Page* previous = page->previous;
        if (page != &m_firstPage)
            delete page;
        page = previous;
        slotsInPage = kPageSlots;
    }
    m_count = 0;
    m_pageCount = 0;
    // Leaves the pool empty and usable again, as just built.
    m_firstPage.previous = nullptr;
    m_currentPage = &m_firstPage;
}

void AutoReleasePool::Dispose()
{
    // A root pool is drained and marked free for Create to reuse, not deleted.
    if (!m_parent) {
        Drain();
        m_inUse = false;
        return;
    }
    Drain();
    // The parent becomes current only if this pool is still the top.
    if (thread::TLS::Record* record = thread::TLS::Peek(); record && record->pool == this)
        record->pool = m_parent;
    delete this;
}

void AutoReleasePool::TlsFinalize()
{
    // The current pool goes first; each one's parent then becomes current and follows.
    AutoReleasePool* pool = this;
    while (pool) {
        AutoReleasePool* parent = pool->m_parent;
        thread::TLS::Record* record = thread::TLS::Peek();
        // While a pool drains it is current, so objects autoreleased by its releases reach it and
        // are released at once, not added to a pool already deleted.
        if (record)
            record->pool = pool;
        pool->Drain();
        if (record)
            record->pool = parent;
        delete pool;
        pool = parent;
    }
}

}
