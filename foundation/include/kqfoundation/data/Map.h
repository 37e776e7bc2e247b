#pragma once

#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/impl/HashMap.h>

namespace kqfoundation::data {

// An immutable map; its table is filled once, at construction.
class Map final : public IKQMap {
public:
    // Owned. From arrays: keys and values non-null (KQNullPtr), added in
    // order; pair i is keys[i * stride], values[i * stride].
    static Map* New(IKQType* const* keys, IKQType* const* values, int32_t count, int32_t stride = 1);
    // Owned; the entries of `other` in its iteration order.
    static Map* New(const IKQMap* other);

    Map* Copy() const override { return KQRetain(const_cast<Map*>(this)); }
    int32_t Count() const override { return m_table.Count(); }
    IKQType* Get(IKQType* key) const override { return m_table.Get(key); }
    bool ContainsValue(IKQType* value) const override { return m_table.ContainsValue(value); }
    bool ContainsKey(IKQType* key) const override { return m_table.Find(key) != nullptr; }
    IKQMap::Iterator* EntryIterator() const override { return m_table.Iterator(); }

    const impl::HashMap& Table() const { return m_table; }

private:
    explicit Map(int32_t capacity) : m_table(capacity) { }

    impl::HashMap m_table;
};

}
