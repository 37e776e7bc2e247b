#pragma once

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::data {

// Walks a collection. Iterators are autoreleased on creation and do not
// retain what they walk: the collection must outlive them and must not be
// changed while they are in use.
class IKQIterator : public IKQType {
public:
    using IKQType::IKQType;

    virtual bool HasNext() const = 0;
    // The next element (borrowed). Throws KQIllegalState past the end.
    virtual IKQType* Next() = 0;
};

}
