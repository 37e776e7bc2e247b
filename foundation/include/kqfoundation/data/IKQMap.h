#pragma once
// Maps from keys to values over a chained hash table. Keys are compared with
// Equals and spread by Hash; cloning keys (strings, byte blocks, collections)
// are stored as their immutable Copy(), so changing a mutable key object later
// does not affect the map.
//
// Iteration order: hash buckets in ascending order, and within a bucket the
// most recently inserted entry first. It is the order in which maps are
// described, serialized and copied; it depends on the keys' hashes and on the
// insertion history, and no reader of a map may rely on it.

#include <cstdint>

#include <kqfoundation/data/IKQIterator.h>
#include <kqfoundation/util/IKQCloning.h>

namespace kqfoundation::data {

class IKQMutableMap;

class IKQMap : public util::IKQCloning {
public:
    using IKQCloning::IKQCloning;

    // One entry, both parts borrowed from the map.
    struct Pair {
        IKQType* key;
        IKQType* value;
    };

    // Walks the entries (autoreleased, does not retain the map).
    class Iterator : public IKQType {
    public:
        using IKQType::IKQType;
        virtual bool HasNext() const = 0;
        // Throws KQIllegalState "Iterator at end" past the end.
        virtual Pair Next() = 0;
    };

    // An immutable map with the same entries (owned); Map returns itself.
    IKQMap* Copy() const override = 0;
    virtual int32_t Count() const = 0;
    // The value stored for `key` (borrowed), or null.
    virtual IKQType* Get(IKQType* key) const = 0;
    virtual bool ContainsValue(IKQType* value) const = 0;
    virtual Iterator* EntryIterator() const = 0;
    // True when `key` has an entry (even one whose value is null).
    virtual bool ContainsKey(IKQType* key) const = 0;

    bool IsEmpty() const { return Count() == 0; }
    // Autoreleased iterators over the keys or the values, in entry order.
    IKQIterator* KeyIterator() const;
    IKQIterator* ValueIterator() const;
    // A new autoreleased mutable map holding the same entries.
    IKQMutableMap* MutableMap() const;

    // Same count, and for every entry here an equal value under the key there.
    bool Equals(IKQType* other) const override;
    // The count.
    uint32_t Hash() const override { return static_cast<uint32_t>(Count()); }
    // "<Class 0x…> { count = N, pairs = (\n\tkey = value\n…) }".
    void Describe(IKQStringAppender& out) const override;

    // Immutable maps. From arrays: `count` pairs, none null (KQNullPtr),
    // added in order so that a repeated key keeps its first value.
    static IKQMap* Create(IKQType** keys, IKQType** values, int32_t count);
    static IKQMap* Create(IKQMap* map);
    static IKQMap* Map(IKQType** keys, IKQType** values, int32_t count);

    // Alternating keys and values ended by a null argument:
    //   IKQMap::MapWithArgs(KQSTR("a"), one, KQSTR("b"), two, nullptr)
    // Pairs are taken up to the first null key or value.
    template<class... Objects> static IKQMap* CreateWithArgs(Objects... objects)
    {
        IKQType* list[] = { static_cast<IKQType*>(objects)... };
        return CreateWithArgList(list, sizeof...(Objects));
    }
    template<class... Objects> static IKQMap* MapWithArgs(Objects... objects)
    {
        return KQAutoRelease(CreateWithArgs(objects...));
    }

private:
    static IKQMap* CreateWithArgList(IKQType** objects, std::size_t count);
};

}
