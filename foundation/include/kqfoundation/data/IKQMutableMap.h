#pragma once
// Maps that can change. Every mutating operation returns the map itself.
// Keys are never null (KQNullPtr); a value may be null. The table doubles its
// buckets when an entry is added while three quarters of them are in use.

#include <kqfoundation/data/IKQMap.h>

namespace kqfoundation::data {

class IKQMutableMap : public IKQMap {
public:
    using IKQMap::IKQMap;

    // Adds the pair unless the key is present (the stored value then stays).
    virtual IKQMutableMap* Add(IKQType* key, IKQType* value) = 0;
    // Replaces the value only when the key is present.
    virtual IKQMutableMap* Replace(IKQType* key, IKQType* value) = 0;
    // Replaces the value or adds the pair.
    virtual IKQMutableMap* Set(IKQType* key, IKQType* value) = 0;
    // An absent key is ignored.
    virtual IKQMutableMap* Remove(IKQType* key) = 0;
    // Removes every entry; the table keeps its size.
    virtual IKQMutableMap* Clear() = 0;

    // A table sized for `capacity` entries (8 buckets at least). KQIllegalArgument
    // "size < 0" for a negative capacity. Owned / autoreleased.
    static IKQMutableMap* Create(int32_t capacity = 0);
    static IKQMutableMap* Map(int32_t capacity = 0);
};

}
