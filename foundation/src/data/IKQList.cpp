/*
 * Gives every list its shared behaviour on top of Count and Get: iteration over all indices,
 * search, element-wise equality and a numbered description. It also builds lists from an array or
 * from another collection. Create returns an owned list, and List an autoreleased one.
 */
#include <kqfoundation/data/IKQList.h>

#include <memory>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/data/List.h>
#include <kqfoundation/data/ListIter.h>

namespace kqfoundation::data {

using base::KQAssert;

IKQIterator* IKQList::Iterator() const
{
    return KQAutoRelease(new ListIter(this, 0, Count()));
}

int32_t IKQList::IndexOf(IKQType* object) const
{
    return IndexOf(object, util::KQRange(0, Count()));
}

int32_t IKQList::IndexOf(IKQType* object, util::KQRange range) const
{
    // An invalid range throws before any element is read.
    KQAssert::CheckRange(range, Count());
    for (int32_t index = range.location; index < range.End(); ++index) {
        // The stored element's Equals decides a match, and -1 means none was found in the range.
        if (Get(index)->Equals(object))
            return index;
    }
    return -1;
}

bool IKQList::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* list = dynamic_cast<IKQList*>(other);
    if (!list || list->Count() != Count())
        return false;
    for (int32_t index = 0; index < Count(); ++index) {
        if (!Get(index)->Equals(list->Get(index)))
            return false;
    }
    return true;
}

void IKQList::Describe(IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { count = %u, values = (\n", static_cast<unsigned>(Count()));
    for (int32_t index = 0; index < Count(); ++index)
        out.AppendFormat("\t%u : %@\n", static_cast<unsigned>(index), Get(index));
    out.AppendAscii(") }");
}

IKQList* IKQList::Create(int32_t count, IKQType** elements)
{
    KQAssert::CheckBlock(count, elements);
    return data::List::New(count, elements);
}

IKQList* IKQList::Create(IKQCollection* collection)
{
    KQAssert::CheckNotNull(collection);
    int32_t count = collection->Count();
    if (count == 0)
        return data::List::New(0, nullptr);
    // Small lists are gathered on the stack, larger ones in a heap block.
    constexpr int32_t kStackElements = 64;
    // Up to 64 elements are gathered on the stack. A larger count gets a heap array, which the
    // unique_ptr frees on return or on a throw.
    IKQType* stack[kStackElements];
    std::unique_ptr<IKQType*[]> heap;
    IKQType** elements = stack;
    if (count > kStackElements) {
        heap.reset(new IKQType*[static_cast<std::size_t>(count)]);
        elements = heap.get();
    }
    // Get fills the array, sized by the Count read above, and the list is made from it.
    collection->Get(elements);
    return data::List::New(count, elements);
}

IKQList* IKQList::List(int32_t count, IKQType** elements)
{
    return KQAutoRelease(Create(count, elements));
}

IKQList* IKQList::List(IKQCollection* collection)
{
    return KQAutoRelease(Create(collection));
}

}
