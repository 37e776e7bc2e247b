#pragma once
// Sets that can change. The table grows by doubling once more than three
// quarters of its slots are in use.

#include <kqfoundation/data/IKQSet.h>

namespace kqfoundation::data {

class IKQMutableSet : public IKQSet {
public:
    using IKQSet::IKQSet;

    // Stores `object` unless an equal element is present; returns the element
    // now in the set (borrowed).
    virtual IKQType* Add(IKQType* object) = 0;
    // Replaces an equal element when there is one; returns the stored element,
    // or null (and nothing changes) when there was none.
    virtual IKQType* Replace(IKQType* object) = 0;
    // Replaces an equal element or adds `object`; returns the stored element.
    virtual IKQType* Set(IKQType* object) = 0;
    virtual IKQMutableSet* Remove(IKQType* object) = 0;
    virtual IKQMutableSet* Clear() = 0;

    // 32 slots up to 16 elements, else the smallest power of two >= 4c/3.
    // KQIllegalArgument "size < 0" for a negative capacity. Owned / autoreleased.
    static IKQMutableSet* Create(int32_t capacity = 0);
    static IKQMutableSet* Set(int32_t capacity = 0);
};

}
