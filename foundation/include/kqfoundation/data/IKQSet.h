#pragma once
// Unordered collections of distinct elements (by Equals). Elements are never
// null (KQNullPtr); cloning elements (strings, byte blocks, collections) are
// stored as their immutable Copy().

#include <kqfoundation/data/IKQCollection.h>

namespace kqfoundation::data {

class IKQSet : public IKQCollection {
public:
    using IKQCollection::IKQCollection;
    using IKQCollection::Get;

    IKQSet* Copy() const override = 0;
    // The stored element equal to `object` (borrowed), or null.
    virtual IKQType* Get(IKQType* object) const = 0;

    bool Contains(IKQType* object) const override { return Get(object) != nullptr; }

    // Same count, and an equal element there for each of this set's elements.
    bool Equals(IKQType* other) const override;
    // As lists: the elements numbered in iteration order.
    void Describe(IKQStringAppender& out) const override;
};

}
