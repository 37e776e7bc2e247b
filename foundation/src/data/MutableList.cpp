/*
 * Growable lists keep retained element pointers in a heap array with spare capacity. The shared
 * IKQMutableList operations here, such as removing by equality, resizing and appending a
 * collection, use only Count, Get, Add, Copy and Remove, so any implementation inherits them.
 * MutableList makes room through OpenGap, which shifts the tail or reallocates; the caller then
 * fills the gap and raises the count.
 */
#include <kqfoundation/data/MutableList.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQIterator.h>
#include <kqfoundation/data/List.h>

namespace kqfoundation::data {

using base::KQAssert;

// --- Factories and the operations every mutable list shares ---

IKQMutableList* IKQMutableList::Create(int32_t capacity)
{
    KQAssert::CheckSize(capacity);
    return new MutableList();
}

IKQMutableList* IKQMutableList::List(int32_t capacity)
{
    // List is Create followed by autorelease, so the caller holds no reference of its own.
    return KQAutoRelease(Create(capacity));
}

IKQMutableList* IKQMutableList::Remove(IKQType* object)
{
    return RemoveInRange(object, util::KQRange(0, Count()));
}

IKQMutableList* IKQMutableList::RemoveInRange(IKQType* object, util::KQRange range)
{
    KQAssert::CheckRange(range, Count());
    // Walking backwards keeps the indices still to be visited valid: matches at 2 and 5 are
    // removed as 5 first, then 2.
    for (int32_t index = range.End() - 1; index >= range.location; --index) {
        if (Get(index)->Equals(object))
            Remove(util::KQRange(index, 1));
    }
    return this;
}

IKQMutableList* IKQMutableList::SetSize(int32_t size)
{
    KQAssert::CheckSize(size);
    int32_t count = Count();
    // Shrinking drops the tail; growing pads with the shared null object, since elements may not
    // be null.
    if (size < count)
        return Remove(util::KQRange(size, count - size));
    for (; count < size; ++count)
        Add(IKQNull::Null());
    return this;
}

IKQMutableList* IKQMutableList::AddAll(IKQCollection* collection)
{
    KQAssert::CheckNotNull(collection);
    if (collection == this) {
        // Iterating a list while appending to it would never end.
        Ref<IKQList> snapshot = AdoptRef(Copy());
        return AddAll(snapshot.Get());
    }
    IKQIterator* iterator = collection->Iterator();
    while (iterator->HasNext())
        Add(iterator->Next());
    return this;
}

// --- MutableList ---

MutableList::~MutableList()
{
    for (int32_t index = 0; index < m_count; ++index)
        KQRelease(m_elements[index]);
    base::KQMalloc::Free(m_elements);
}

IKQList* MutableList::Copy() const
{
    return data::List::New(m_count, m_elements);
}

void MutableList::Get(IKQType** out) const
{
    Get(out, util::KQRange(0, m_count));
}

IKQType* MutableList::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_count);
    return m_elements[index];
}

void MutableList::Get(IKQType** out, util::KQRange range) const
{
    KQAssert::CheckRange(range, m_count);
    KQAssert::CheckBlock(range.length, out);
    if (range.length > 0)
        std::memcpy(out, m_elements + range.location, static_cast<std::size_t>(range.length) * sizeof(IKQType*));
}

void MutableList::OpenGap(int32_t index, int32_t count)
{
    std::size_t tail = static_cast<std::size_t>(m_count - index) * sizeof(IKQType*);
    // With enough spare room the tail is shifted right in place; m_count is left for the caller to
    // raise once the gap holds elements.
    if (m_capacity - m_count >= count) {
        if (tail > 0)
            std::memmove(m_elements + index + count, m_elements + index, tail);
        return;
    }
    int64_t needed = static_cast<int64_t>(m_count) + count;
    if (needed > INT32_MAX)
        base::KQOutOfMemory::Throw();
    // The new capacity is 8 when up to 8 elements are needed, else the next power of two: needing
    // 9 gives 16, needing 17 gives 32.
    int64_t capacity = 8;
    if (needed >= 9) {
        capacity = 1;
        while (capacity < needed)
            capacity <<= 1;
        capacity = std::min<int64_t>(capacity, INT32_MAX);
    }
    auto* grown = static_cast<IKQType**>(base::IKQAllocator::Malloc()->Allocate(static_cast<std::size_t>(capacity) * sizeof(IKQType*)));
    // The gap between the two copied parts stays unset in the new array for the caller to fill.
    if (index > 0)
        std::memcpy(grown, m_elements, static_cast<std::size_t>(index) * sizeof(IKQType*));
    if (tail > 0)
        std::memcpy(grown + index + count, m_elements + index, tail);
    base::KQMalloc::Free(m_elements);
    m_elements = grown;
    m_capacity = static_cast<int32_t>(capacity);
}

IKQMutableList* MutableList::Add(int32_t count, IKQType** elements)
{
    // All elements are checked before any change, so a null element leaves the list untouched.
    KQAssert::CheckBlock(count, elements);
    for (int32_t index = 0; index < count; ++index)
        KQAssert::CheckNotNull(elements[index]);
    if (count == 0)
        return this;
    OpenGap(m_count, count);
    for (int32_t index = 0; index < count; ++index)
        m_elements[m_count + index] = KQRetain(elements[index]);
    m_count += count;
    return this;
}

void MutableList::AddTaking(Ref<IKQType> element)
{
    KQAssert::CheckNotNull(element.Get());
    OpenGap(m_count, 1);
    // The element's reference moves into the list with no extra retain.
    m_elements[m_count++] = element.Leak();
}

void MutableList::Reserve(int32_t count)
{
    KQAssert::CheckSize(count);
    // A gap at the end with nothing to shift only grows the array; the count stays the same.
    if (count > m_capacity)
        OpenGap(m_count, count - m_count);
}

IKQMutableList* MutableList::Insert(int32_t index, IKQType* object)
{
    KQAssert::CheckNotNull(object);
    // Unlike index reads, an index equal to the count is allowed here and appends.
    if (index < 0 || index > m_count)
        KQAssert::BailBounds(index, m_count);
    OpenGap(index, 1);
    m_elements[index] = KQRetain(object);
    ++m_count;
    return this;
}

IKQMutableList* MutableList::Set(int32_t index, IKQType* object)
{
    KQAssert::CheckNotNull(object);
    KQAssert::CheckIndex(index, m_count);
    IKQType* replaced = m_elements[index];
    // The new object is retained before the old one is released, so setting an element to itself
    // never frees it.
    m_elements[index] = KQRetain(object);
    KQRelease(replaced);
    return this;
}

IKQMutableList* MutableList::Remove(util::KQRange range)
{
    KQAssert::CheckRange(range, m_count);
    if (range.length == 0)
        return this;
    // Unlink first, release afterwards: a released element's destructor may
    // look at this list again.
    constexpr int32_t kStackElements = 32;
    IKQType* stack[kStackElements];
    // Up to 32 removed pointers are held on the stack; larger ranges use a heap array.
    std::unique_ptr<IKQType*[]> heap;
    IKQType** removed = stack;
    if (range.length > kStackElements) {
        heap.reset(new IKQType*[static_cast<std::size_t>(range.length)]);
        removed = heap.get();
    }
    std::memcpy(removed, m_elements + range.location, static_cast<std::size_t>(range.length) * sizeof(IKQType*));
    std::size_t tail = static_cast<std::size_t>(m_count - range.End()) * sizeof(IKQType*);
    if (tail > 0)
        std::memmove(m_elements + range.location, m_elements + range.End(), tail);
    m_count -= range.length;
    // Vacated slots past the new count are zeroed.
    std::memset(m_elements + m_count, 0, static_cast<std::size_t>(range.length) * sizeof(IKQType*));
    for (int32_t index = 0; index < range.length; ++index)
        KQRelease(removed[index]);
    return this;
}

}
