#pragma once
// Open addressing with linear probing over a power-of-two slot array, the
// table behind Set and MutableSet. A slot holds an element, null (empty) or
// the all-ones word (the tombstone of a removed element).
//
// The table does not own its slot array: the set keeps it (inside the object
// for Set, a separate zero-filled block for MutableSet) and hands it in. It
// does own the references of the elements stored in it.

#include <cstdint>

#include <kqfoundation/data/IKQIterator.h>

namespace kqfoundation::impl {

class HashSet {
public:
    HashSet(IKQType** slots, int32_t capacity) : m_slots(slots), m_capacity(capacity) { }
    HashSet(const HashSet&) = delete;
    HashSet& operator=(const HashSet&) = delete;

    static IKQType* Tombstone() { return reinterpret_cast<IKQType*>(~uintptr_t { 0 }); }
    static bool IsElement(IKQType* slot) { return slot && slot != Tombstone(); }
    // The start index of an element with this hash in a table of `mask + 1` slots.
    static uint32_t StartIndex(uint32_t hash, uint32_t mask);
    // The smallest power of two >= n (1 for n <= 1).
    static int32_t PowerOfTwoAtLeast(int64_t n);

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    int32_t Tombstones() const { return m_tombstones; }
    IKQType** Slots() const { return m_slots; }

    // The stored element equal to `object`, or null.
    IKQType* Get(IKQType* object) const;
    // Each returns the element stored afterwards (Replace: null when absent).
    IKQType* Add(IKQType* object);
    IKQType* Set(IKQType* object);
    IKQType* Replace(IKQType* object);
    void Remove(IKQType* object);
    // Releases every element and empties every slot.
    void Clear();
    // Moves every element into `slots` (zero-filled, `capacity` of them) and
    // makes that the table's array; tombstones are dropped. The old array is
    // the caller's to free.
    void MoveTo(IKQType** slots, int32_t capacity);
    // Copies the elements, unretained, in slot order.
    void Get(IKQType** out) const;

    // An autoreleased iterator over the slots.
    data::IKQIterator* Iterator() const;

    class Iter final : public data::IKQIterator {
    public:
        Iter(IKQType* const* slots, int32_t limit);
        bool HasNext() const override { return m_current != m_limit; }
        // KQIllegalState "current_ == limit_" past the end.
        IKQType* Next() override;

    private:
        void SkipFree();

        IKQType* const* m_slots;
        int32_t m_limit;
        int32_t m_current;
    };

private:
    struct Probe {
        int32_t found;     // slot of the equal element, or -1
        int32_t insertAt;  // first tombstone passed, else the empty slot that ended the probe
    };
    Probe Find(IKQType* object) const;
    static IKQType* Stored(IKQType* object);

    IKQType** m_slots;
    int32_t m_capacity;
    int32_t m_count = 0;
    int32_t m_tombstones = 0;
};

}
