#pragma once
// Ordered collections indexed from 0.
//
// Factories named Create… return an owned list; List(…) an autoreleased one.
// Elements are never null (KQNullPtr); bad indexes and ranges throw
// KQOutOfRange "Index out of bounds %d  [%d:%d]".

#include <kqfoundation/data/IKQCollection.h>
#include <kqfoundation/util/KQRange.h>

namespace kqfoundation::data {

class IKQList : public IKQCollection {
public:
    using IKQCollection::IKQCollection;
    using IKQCollection::Get;

    IKQList* Copy() const override = 0;
    // The element at `index` (borrowed); 0 <= index < Count().
    virtual IKQType* Get(int32_t index) const = 0;
    // Copies the range's elements, unretained, into `out`.
    virtual void Get(IKQType** out, util::KQRange range) const = 0;

    bool Contains(IKQType* object) const override { return IndexOf(object) != -1; }
    IKQIterator* Iterator() const override;

    // The first index whose element Equals `object`, or -1.
    int32_t IndexOf(IKQType* object) const;
    int32_t IndexOf(IKQType* object, util::KQRange range) const;

    // Same count and equal elements at equal indexes.
    bool Equals(IKQType* other) const override;
    // "<Class 0x…> { count = N, values = (\n\tI : element\n…) }".
    void Describe(IKQStringAppender& out) const override;

    // Immutable lists of `count` elements, or of another collection's elements.
    static IKQList* Create(int32_t count, IKQType** elements);
    static IKQList* Create(IKQCollection* collection);
    static IKQList* List(int32_t count, IKQType** elements);
    static IKQList* List(IKQCollection* collection);
};

}
