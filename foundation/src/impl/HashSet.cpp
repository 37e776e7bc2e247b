/*
 * Implements an open-addressing set of reference-counted objects that probes linearly from a mixed
 * hash. Removed slots are marked with Tombstone() so that later probes keep going past them. Find
 * drives every operation: it returns either the index of an equal element or the slot an insert
 * should use, preferring the first tombstone it passed. MoveTo reinserts every live element into a
 * slot array the caller supplies and drops all tombstones.
 */
#include <kqfoundation/impl/HashSet.h>

#include <cstring>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/util/IKQCloning.h>

namespace kqfoundation::impl {

// Folds high bits into low ones before masking, so hashes that differ only above the mask can
// still reach different slots. mask must be a power of two minus one.
uint32_t HashSet::StartIndex(uint32_t hash, uint32_t mask)
{
    uint32_t h = hash ^ (hash >> 20) ^ (hash >> 12);
    return (h ^ (h >> 7) ^ (h >> 4)) & mask;
}

// For example, 100 gives 128 and 1 gives 1; anything above 2^30 throws KQOutOfMemory.
int32_t HashSet::PowerOfTwoAtLeast(int64_t n)
{
    constexpr int64_t kLargest = int64_t { 1 } << 30;
    if (n > kLargest)
        base::KQOutOfMemory::Throw();
    int64_t power = 1;
    while (power < n)
        power <<= 1;
    return static_cast<int32_t>(power);
}

IKQType* HashSet::Stored(IKQType* object)
{
    if (auto* cloning = dynamic_cast<util::IKQCloning*>(object))
        return cloning->Copy();
    return KQRetain(object);
}

// If the probe wraps all the way round without meeting an empty slot, it throws "Set overflow".
HashSet::Probe HashSet::Find(IKQType* object) const
{
    base::KQAssert::CheckNotNull(object);
    auto mask = static_cast<uint32_t>(m_capacity - 1);
    uint32_t start = StartIndex(object->Hash(), mask);
    int32_t firstTombstone = -1;
    uint32_t index = start;
    do {
        IKQType* slot = m_slots[index];
        if (!slot)
            return Probe { -1, firstTombstone >= 0 ? firstTombstone : static_cast<int32_t>(index) };
        if (slot == Tombstone()) {
            if (firstTombstone < 0)
                firstTombstone = static_cast<int32_t>(index);
        } else if (slot->Equals(object)) {
            return Probe { static_cast<int32_t>(index), -1 };
        }
        index = (index + 1) & mask;
    } while (index != start);
    base::KQIllegalState::Throw("Set overflow");
}

IKQType* HashSet::Get(IKQType* object) const
{
    Probe probe = Find(object);
    return probe.found >= 0 ? m_slots[probe.found] : nullptr;
}

// Returns the element already present, unretained, without replacing it. Otherwise it stores a
// copy or new reference; filling a tombstone lowers m_tombstones.
IKQType* HashSet::Add(IKQType* object)
{
    Probe probe = Find(object);
    if (probe.found >= 0)
        return m_slots[probe.found];
    IKQType* stored = Stored(object);
    if (m_slots[probe.insertAt] == Tombstone())
        --m_tombstones;
    m_slots[probe.insertAt] = stored;
    ++m_count;
    return stored;
}

// Replaces an equal element with a copy or new reference of object, releasing the old one only
// after the slot is updated.
IKQType* HashSet::Set(IKQType* object)
{
    Probe probe = Find(object);
    if (probe.found < 0)
        return Add(object);
    IKQType* stored = Stored(object);
    IKQType* old = m_slots[probe.found];
    m_slots[probe.found] = stored;
    KQRelease(old);
    return stored;
}

// Acts only when an equal element exists; Set then probes again.
IKQType* HashSet::Replace(IKQType* object)
{
    Probe probe = Find(object);
    if (probe.found < 0)
        return nullptr;
    return Set(object);
}

void HashSet::Remove(IKQType* object)
{
    Probe probe = Find(object);
    if (probe.found < 0)
        return;
    IKQType* removed = m_slots[probe.found];
    m_slots[probe.found] = Tombstone();
    ++m_tombstones;
    --m_count;
    // A run of tombstones that ends right before an empty slot stops no probe:
    // turn it back into empty slots.
    int32_t index = probe.found;
    if (index != m_capacity - 1 && !m_slots[index + 1]) {
        while (index > 0 && m_slots[index] == Tombstone()) {
            m_slots[index] = nullptr;
            --m_tombstones;
            --index;
        }
    }
    KQRelease(removed);
}

// Resets every slot to empty, tombstones included, and releases only real elements.
void HashSet::Clear()
{
    for (int32_t index = 0; index < m_capacity; ++index) {
        IKQType* slot = m_slots[index];
        m_slots[index] = nullptr;
        if (IsElement(slot))
            KQRelease(slot);
    }
    m_count = 0;
    m_tombstones = 0;
}

// The target array must start all empty and have a power-of-two capacity, since probes stop at the
// first null slot and index with capacity - 1. m_count is unchanged.
void HashSet::MoveTo(IKQType** slots, int32_t capacity)
{
    auto mask = static_cast<uint32_t>(capacity - 1);
    for (int32_t from = 0; from < m_capacity; ++from) {
        IKQType* element = m_slots[from];
        if (!IsElement(element))
            continue;
        uint32_t index = StartIndex(element->Hash(), mask);
        while (slots[index])
            index = (index + 1) & mask;
        slots[index] = element;
    }
    m_slots = slots;
    m_capacity = capacity;
    m_tombstones = 0;
}

// out must hold m_count pointers; elements are written in slot order, unretained.
void HashSet::Get(IKQType** out) const
{
    if (m_count > 0)
        base::KQAssert::CheckNotNull(out);
    int32_t written = 0;
    for (int32_t index = 0; index < m_capacity; ++index) {
        if (IsElement(m_slots[index]))
            out[written++] = m_slots[index];
    }
}

data::IKQIterator* HashSet::Iterator() const
{
    return KQAutoRelease(new Iter(m_slots, m_capacity));
}

// Walks the raw slot array directly, skipping empty and tombstone slots.
HashSet::Iter::Iter(IKQType* const* slots, int32_t limit)
    : m_slots(slots)
    , m_limit(limit)
    , m_current(0)
{
    SkipFree();
}

void HashSet::Iter::SkipFree()
{
    while (m_current < m_limit && !IsElement(m_slots[m_current]))
        ++m_current;
}

IKQType* HashSet::Iter::Next()
{
    if (m_current == m_limit)
        base::KQIllegalState::Throw("current_ == limit_");
    IKQType* element = m_slots[m_current++];
    SkipFree();
    return element;
}

}
