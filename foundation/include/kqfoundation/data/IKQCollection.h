#pragma once
// The common face of lists and sets.

#include <cstdint>

#include <kqfoundation/util/IKQCloning.h>

namespace kqfoundation::data {

class IKQIterator;

class IKQCollection : public util::IKQCloning {
public:
    using IKQCloning::IKQCloning;

    // An immutable collection with the same elements (owned); immutable
    // collections return themselves, retained.
    IKQCollection* Copy() const override = 0;
    virtual int32_t Count() const = 0;
    // Autoreleased; walks the elements in the collection's own order.
    virtual IKQIterator* Iterator() const = 0;
    // Copies all Count() elements, unretained, into `out` (iteration order).
    virtual void Get(IKQType** out) const = 0;
    virtual bool Contains(IKQType* object) const = 0;
    // True when every element `other`'s iterator yields is contained here.
    virtual bool ContainsAll(IKQCollection* other) const;

    bool IsEmpty() const { return Count() == 0; }

    // The hash of every collection is its count.
    uint32_t Hash() const override { return static_cast<uint32_t>(Count()); }
};

}
