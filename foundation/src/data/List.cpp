/*
 * An immutable list keeps its element pointers in a zero-filled array right after the object and
 * holds one reference to each element from creation until destruction. Reads hand out borrowed
 * pointers without retaining them.
 */
#include <kqfoundation/data/List.h>

#include <cstring>

#include <kqfoundation/base/KQAssert.h>

namespace kqfoundation::data {

using base::KQAssert;

List* List::New(int32_t count, IKQType* const* elements)
{
    // Every element is checked before anything is allocated, so a null element fails without
    // leaving a half-built list.
    KQAssert::CheckBlock(count, elements);
    for (int32_t index = 0; index < count; ++index)
        KQAssert::CheckNotNull(elements[index]);
    auto* list = new (base::zerofill, static_cast<std::size_t>(count) * sizeof(IKQType*)) List(count);
    IKQType** slots = list->Elements();
    for (int32_t index = 0; index < count; ++index)
        slots[index] = KQRetain(elements[index]);
    return list;
}

List::~List()
{
    IKQType** slots = Elements();
    for (int32_t index = 0; index < m_count; ++index)
        KQRelease(slots[index]);
}

IKQType** List::Elements() const
{
    // The header size must be a multiple of pointer alignment so that the trailing array starts
    // aligned.
    static_assert(sizeof(List) % alignof(IKQType*) == 0);
    return reinterpret_cast<IKQType**>(reinterpret_cast<char*>(const_cast<List*>(this)) + sizeof(List));
}

void List::Get(IKQType** out) const
{
    Get(out, util::KQRange(0, m_count));
}

IKQType* List::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_count);
    return Elements()[index];
}

void List::Get(IKQType** out, util::KQRange range) const
{
    KQAssert::CheckRange(range, m_count);
    KQAssert::CheckBlock(range.length, out);
    // The copied pointers are borrowed: the caller gets no reference of its own.
    if (range.length > 0)
        std::memcpy(out, Elements() + range.location, static_cast<std::size_t>(range.length) * sizeof(IKQType*));
}

}
