#pragma once
// Per-thread autorelease pools. Pools nest strictly per thread: the innermost
// one receives every AutoRelease on its thread and releases those objects
// when it drains. Use AutoReleasePoolScope at every thread entry, exported C
// function and served request.

#include <cstddef>
#include <cstdint>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/thread/TLS.h>

namespace kqfoundation::base {

class IKQAutoReleasePool {
public:
    virtual ~IKQAutoReleasePool() = default;
    // Leaves the pool: releases what it holds; a nested pool is destroyed and
    // its parent becomes current again; the thread's root pool stays for reuse.
    virtual void Dispose() = 0;

    // Enters a pool on the calling thread and returns it.
    static IKQAutoReleasePool* Create();
    // Allocates `size` bytes that live until the current pool drains.
    static void* TempMemory(std::size_t size, IKQAllocator* allocator);
};

class AutoReleasePool final : public IKQAutoReleasePool, public thread::TLS::Base {
public:
    static constexpr int kPageSlots = 127;

    void Dispose() override;
    void TlsFinalize() override;

    // Adds an object to the calling thread's current pool (see IKQType::AutoRelease).
    static void Add(IKQType* object);

    int32_t Count() const { return m_count; }
    int PageCount() const;

private:
    friend class IKQAutoReleasePool;

    struct Page {
        Page* previous = nullptr;
        IKQType* slots[kPageSlots];
    };

    explicit AutoReleasePool(AutoReleasePool* parent);
    ~AutoReleasePool() override;

    void Insert(IKQType* object);
    void Drain();
    static AutoReleasePool* Current();

    int32_t m_count = 0;
    uint16_t m_pageCount = 0;
    bool m_inUse = true;
    Page* m_currentPage;
    AutoReleasePool* m_parent;
    Page m_firstPage;
};

// Enters a pool for the lifetime of the scope. Stack-only: no copy, no move.
class AutoReleasePoolScope {
public:
    AutoReleasePoolScope() : m_pool(IKQAutoReleasePool::Create()) { }
    ~AutoReleasePoolScope() { m_pool->Dispose(); }
    AutoReleasePoolScope(const AutoReleasePoolScope&) = delete;
    AutoReleasePoolScope& operator=(const AutoReleasePoolScope&) = delete;
    static void* operator new(std::size_t) = delete;

private:
    IKQAutoReleasePool* m_pool;
};

}
