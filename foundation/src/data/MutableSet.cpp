/*
 * Mutable sets hold their elements in an open-addressing table whose slot array is allocated here
 * and owned by the set. Add and Set may rebuild the table through GrowIfNeeded, which keeps live
 * elements plus tombstones at or below three quarters of the slots.
 */
#include <kqfoundation/data/MutableSet.h>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/Set.h>

namespace kqfoundation::data {

using base::KQAssert;

namespace {

constexpr int32_t kSmallSlots = 32;
constexpr int32_t kSmallCapacity = 16;

IKQType** NewSlots(int32_t capacity)
{
    return static_cast<IKQType**>(base::IKQAllocator::Malloc()->Allocate(static_cast<std::size_t>(capacity) * sizeof(IKQType*)));
}

}

IKQMutableSet* IKQMutableSet::Create(int32_t capacity)
{
    KQAssert::CheckSize(capacity);
    return new MutableSet(capacity);
}

IKQMutableSet* IKQMutableSet::Set(int32_t capacity)
{
    return KQAutoRelease(Create(capacity));
}

int32_t MutableSet::SlotsFor(int32_t capacity)
{
    // Up to 16 elements get 32 slots; beyond that, the power of two at least 4n/3, so 100 elements
    // give 133 and then 256 slots.
    if (capacity <= kSmallCapacity)
        return kSmallSlots;
    return impl::HashSet::PowerOfTwoAtLeast((int64_t { 4 } * capacity) / 3);
}

MutableSet::MutableSet(int32_t capacity)
    : m_table(NewSlots(SlotsFor(capacity)), SlotsFor(capacity))
{
}

MutableSet::~MutableSet()
{
    // The table is emptied while its slot array still exists; the array is freed afterwards.
    m_table.Clear();
    base::KQMalloc::Free(m_table.Slots());
}

IKQSet* MutableSet::Copy() const
{
    return data::Set::Create(const_cast<MutableSet*>(this));
}

IKQType* MutableSet::Get(IKQType* object) const
{
    return m_table.Get(object);
}

IKQType* MutableSet::Add(IKQType* object)
{
    IKQType* stored = m_table.Add(object);
    GrowIfNeeded();
    return stored;
}

IKQType* MutableSet::Replace(IKQType* object)
{
    return m_table.Replace(object);
}

IKQType* MutableSet::Set(IKQType* object)
{
    IKQType* stored = m_table.Set(object);
    GrowIfNeeded();
    return stored;
}

IKQMutableSet* MutableSet::Remove(IKQType* object)
{
    m_table.Remove(object);
    return this;
}

IKQMutableSet* MutableSet::Clear()
{
    m_table.Clear();
    return this;
}

void MutableSet::GrowIfNeeded()
{
    int32_t capacity = m_table.Capacity();
    // With 32 slots the limit is 24: a 25th live element doubles the table to 64.
    int32_t limit = (capacity * 3) / 4;
    int32_t target;
    if (m_table.Count() > limit)
        target = impl::HashSet::PowerOfTwoAtLeast(int64_t { 2 } * capacity);
    else if (m_table.Count() + m_table.Tombstones() > limit)
        target = capacity; // Same size: only the tombstones go, so probes keep ending.
    else
        return;
    IKQType** old = m_table.Slots();
    // MoveTo rehashes into fresh slots, which drops the tombstones; the old array is freed only
    // after the move.
    m_table.MoveTo(NewSlots(target), target);
    base::KQMalloc::Free(old);
}

}
