#include "SharedKeys.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include <kqfoundation/data/IKQString.h>

#include "KeyBytes.h"

namespace kqfoundation::io {

namespace {

static_assert((SharedKeys::kSlots & (SharedKeys::kSlots - 1)) == 0);
// At most half the slots are used, so probe runs stay short and every probe
// path reaches an empty slot.
static_assert(SharedKeys::kMaxKeys <= SharedKeys::kSlots / 2);

struct Key {
    data::IKQString* string;
    uint32_t size;
    unsigned char bytes[SharedKeys::kMaxKeyBytes];
};

struct Table {
    // Slots go from null to a complete key once (published with release)
    // and never change again.
    std::atomic<const Key*> slots[SharedKeys::kSlots] = {};
    // Keys added or being added; never above kMaxKeys.
    std::atomic<int> count { 0 };
};

constinit Table g_table;

// One unit of the table's bound, held while a key is being added.
class Claim {
public:
    Claim() : m_taken(g_table.count.fetch_add(1, std::memory_order_relaxed) < SharedKeys::kMaxKeys) { }
    ~Claim()
    {
        if (!m_kept)
            g_table.count.fetch_sub(1, std::memory_order_relaxed);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    bool Taken() const { return m_taken; }
    void Keep() { m_kept = true; }

private:
    bool m_taken;
    bool m_kept = false;
};

std::size_t FirstSlot(uint64_t hash)
{
    constexpr int kSlotBits = std::countr_zero(static_cast<unsigned>(SharedKeys::kSlots));
    return static_cast<std::size_t>(hash >> (64 - kSlotBits));
}

bool Matches(const Key* key, const unsigned char* bytes, std::size_t size)
{
    return key->size == size && keys::SameKeyBytes(key->bytes, bytes, size);
}

}

data::IKQString* SharedKeys::Find(const unsigned char* bytes, std::size_t size, uint64_t hash)
{
    std::size_t slot = FirstSlot(hash);
    for (int probes = 0; probes < kSlots; ++probes) {
        const Key* key = g_table.slots[slot].load(std::memory_order_acquire);
        if (!key)
            return nullptr;
        if (Matches(key, bytes, size))
            return key->string;
        slot = (slot + 1) & (kSlots - 1);
    }
    return nullptr;
}

data::IKQString* SharedKeys::Intern(const unsigned char* bytes, std::size_t size, uint64_t hash)
{
    if (size == 0 || size > kMaxKeyBytes)
        return nullptr;
    if (data::IKQString* known = Find(bytes, size, hash))
        return known;
    // Room is claimed first, so that racing threads cannot take the table
    // past its bound; it is given back unless our key goes in.
    Claim claim;
    if (!claim.Taken())
        return nullptr;
    std::unique_ptr<data::Latin1String> string(data::Latin1String::NewImmortalAscii(bytes, static_cast<int32_t>(size)));
    if (!string)
        return nullptr;
    auto made = std::make_unique<Key>(Key { string.get(), static_cast<uint32_t>(size), {} });
    std::memcpy(made->bytes, bytes, size);
    std::size_t slot = FirstSlot(hash);
    for (int probes = 0; probes < kSlots; ++probes) {
        const Key* key = nullptr;
        if (g_table.slots[slot].compare_exchange_strong(key, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
            claim.Keep();
            made.release();
            return string.release();
        }
        // Another thread filled this slot first, perhaps with the same key;
        // nobody has seen ours, so it goes.
        if (Matches(key, bytes, size))
            return key->string;
        slot = (slot + 1) & (kSlots - 1);
    }
    // Not reached: the bound leaves half the slots empty.
    return nullptr;
}

int SharedKeys::Count()
{
    return g_table.count.load(std::memory_order_relaxed);
}

}
