#pragma once
// Lists that can change. Every mutating operation returns the list itself;
// elements are retained on entry and released when they leave.

#include <kqfoundation/data/IKQList.h>

namespace kqfoundation::data {

class IKQMutableList : public IKQList {
public:
    using IKQList::IKQList;

    // Appends `count` elements (none may be null; nothing changes when one is).
    virtual IKQMutableList* Add(int32_t count, IKQType** elements) = 0;
    // 0 <= index <= Count().
    virtual IKQMutableList* Insert(int32_t index, IKQType* object) = 0;
    // 0 <= index < Count(); the replaced element is released after the new
    // one is retained.
    virtual IKQMutableList* Set(int32_t index, IKQType* object) = 0;
    virtual IKQMutableList* Remove(util::KQRange range) = 0;

    IKQMutableList* Add(IKQType* object) { return Add(1, &object); }
    // Removes every element equal to `object` (within the range), scanning
    // from the range's end toward its start.
    IKQMutableList* Remove(IKQType* object);
    IKQMutableList* RemoveInRange(IKQType* object, util::KQRange range);
    // Grows by appending Null() objects or shrinks by removing the tail.
    IKQMutableList* SetSize(int32_t size);
    // Appends the collection's elements in its iteration order.
    IKQMutableList* AddAll(IKQCollection* collection);
    IKQMutableList* Clear() { return Remove(util::KQRange(0, Count())); }

    // An empty list; the capacity is only checked (KQIllegalArgument
    // "size < 0" when negative). Owned / autoreleased.
    static IKQMutableList* Create(int32_t capacity = 0);
    static IKQMutableList* List(int32_t capacity = 0);
};

}
