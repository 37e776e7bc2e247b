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

bool KQASCIIWrapper::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    if (auto* ascii = dynamic_cast<KQASCIIWrapper*>(other))
        return ascii->m_length == m_length && std::memcmp(ascii->m_bytes, m_bytes, static_cast<std::size_t>(m_length)) == 0;
    return IKQString::Equals(other);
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
    KQLiteral* slots[KQLiteralCache::kSlots] = {};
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

data::IKQString* KQLiteralCache::Add(KQLiteral*, const char* chars, std::size_t length)
{
    uint32_t slot = HashOfBytes(chars, length) & (kSlots - 1);
    g_table.lock.Lock();
    for (;;) {
        KQLiteral* literal = g_table.slots[slot];
        if (!literal)
            break;
        if (static_cast<std::size_t>(literal->Length()) == length && std::memcmp(literal->Bytes(), chars, length) == 0) {
            g_table.lock.Unlock();
            return literal;
        }
        slot = (slot + 1) & (kSlots - 1);
    }
    if (g_table.count >= kMaxLiterals) {
        g_table.lock.Unlock();
        KQProtector::Terminate(kAddSignature, "Literal Cache overrun!");
    }
    auto* literal = new (static_cast<void*>(g_table.storage[slot])) KQLiteral(base::immortal, chars, static_cast<int32_t>(length));
    g_table.slots[slot] = literal;
    ++g_table.count;
    g_table.lock.Unlock();
    return literal;
}

}

kqfoundation::data::IKQString* KQStringMakeLiteral(const char* chars, std::size_t length)
{
    return kqfoundation::impl::KQLiteralCache::Add(nullptr, chars, length);
}
