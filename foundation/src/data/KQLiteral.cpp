#include <kqfoundation/impl/KQLiteral.h>

#include <atomic>
#include <cstring>
#include <new>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/impl/KQProtector.h>

#include "StringHash.h"
#include "../../platform/Processes.h"

namespace kqfoundation::impl {

using base::KQAssert;

unsigned short KQASCIIWrapper::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_length);
    return static_cast<unsigned char>(m_bytes[index]);
}

void KQASCIIWrapper::Get(unsigned short* out, util::KQRange range) const
{
    KQAssert::CheckRange(range, m_length);
    KQAssert::CheckBlock(range.length, out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes) + range.location;
    for (int32_t i = 0; i < range.length; ++i)
        out[i] = bytes[i];
}

data::IKQString* KQLiteral::Copy() const
{
    return const_cast<KQLiteral*>(this);
}

namespace {

// The text of the fatal line names the operation by its full signature.
constexpr const char* kAddSignature =
    "kqfoundation::data::IKQString* kqfoundation::impl::KQLiteralCache::Add(kqfoundation::impl::KQLiteral*, const char*, size_t)";

class SpinLock {
public:
    void Lock()
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    void Unlock() { m_flag.clear(std::memory_order_release); }

private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

struct LiteralTable {
    SpinLock lock;
    int count = 0;
    // Slots are only ever filled, never emptied or changed: readers probe
    // without the lock, and a literal is complete before its slot is set.
    std::atomic<KQLiteral*> slots[KQLiteralCache::kSlots] = {};
    alignas(KQLiteral) unsigned char storage[KQLiteralCache::kSlots][sizeof(KQLiteral)] = {};
};

constinit LiteralTable g_table;

// The table is never mid-update in a forked child.
void LockTableForFork() { g_table.lock.Lock(); }
void UnlockTableAfterFork() { g_table.lock.Unlock(); }
struct ForkGuard {
    ForkGuard() { platform::RunAroundFork(LockTableForFork, UnlockTableAfterFork, UnlockTableAfterFork); }
} g_forkGuard;

uint32_t HashOfBytes(const char* chars, std::size_t length)
{
    return data::HashOfLength(static_cast<int32_t>(length), [chars](int32_t from, int32_t count, unsigned short* into) {
        for (int32_t i = 0; i < count; ++i)
            into[i] = static_cast<unsigned char>(chars[from + i]);
    });
}

}

namespace {

// The literal with this text, or the first empty slot on its probe path
// (`*free`), or null with *free = -1 when the table is full.
KQLiteral* Probe(uint32_t slot, const char* chars, std::size_t length, int* free)
{
    for (int probes = 0; probes < KQLiteralCache::kSlots; ++probes) {
        KQLiteral* literal = g_table.slots[slot].load(std::memory_order_acquire);
        if (!literal) {
            *free = static_cast<int>(slot);
            return nullptr;
        }
        if (static_cast<std::size_t>(literal->Length()) == length && std::memcmp(literal->Bytes(), chars, length) == 0)
            return literal;
        slot = (slot + 1) & (KQLiteralCache::kSlots - 1);
    }
    *free = -1;
    return nullptr;
}

}

data::IKQString* KQLiteralCache::Add(KQLiteral*, const char* chars, std::size_t length)
{
    uint32_t slot = HashOfBytes(chars, length) & (kSlots - 1);
    int free = -1;
    if (KQLiteral* known = Probe(slot, chars, length, &free))
        return known;
    // Not there yet: probe again under the lock, since another thread may
    // have added it meanwhile.
    g_table.lock.Lock();
    if (KQLiteral* known = Probe(slot, chars, length, &free)) {
        g_table.lock.Unlock();
        return known;
    }
    if (g_table.count >= kMaxLiterals || free < 0) {
        g_table.lock.Unlock();
        KQProtector::Terminate(kAddSignature, "Literal Cache overrun!");
    }
    auto* literal = new (static_cast<void*>(g_table.storage[free])) KQLiteral(base::immortal, chars, static_cast<int32_t>(length));
    g_table.slots[free].store(literal, std::memory_order_release);
    ++g_table.count;
    g_table.lock.Unlock();
    return literal;
}

}

kqfoundation::data::IKQString* KQStringMakeLiteral(const char* chars, std::size_t length)
{
    return kqfoundation::impl::KQLiteralCache::Add(nullptr, chars, length);
}
