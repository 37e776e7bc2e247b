/*
 * Builds immutable maps either from parallel key and value arrays or from another map, filling the
 * internal table before handing one reference to the caller.
 */
#include <kqfoundation/data/Map.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/MutableMap.h>

namespace kqfoundation::data {

using base::KQAssert;

Map* Map::New(IKQType* const* keys, IKQType* const* values, int32_t count, int32_t stride)
{
    KQAssert::CheckSize(count);
    // Entry i is read at index i * stride in both arrays, so stride 2 over one interleaved array,
    // with values starting one slot after keys, reads key0, value0, key1, value1.
    for (int32_t index = 0; index < count; ++index) {
        KQAssert::CheckNotNull(keys[index * stride]);
        KQAssert::CheckNotNull(values[index * stride]);
    }
    // AdoptRef owns the new map while entries are added, so a throwing Add releases it; Leak then
    // passes that reference to the caller.
    auto map = AdoptRef(new Map(count));
    for (int32_t index = 0; index < count; ++index)
        map->m_table.Add(keys[index * stride], values[index * stride]);
    return map.Leak();
}

Map* Map::New(const IKQMap* other)
{
    KQAssert::CheckNotNull(other);
    auto map = AdoptRef(new Map(other->Count()));
    // Our own tables are walked directly; other maps through their iterator.
    if (auto* source = dynamic_cast<const Map*>(other)) {
        map->m_table.AddAll(source->Table());
    } else if (auto* mutableSource = dynamic_cast<const data::MutableMap*>(other)) {
        map->m_table.AddAll(mutableSource->Table());
    } else {
        IKQMap::Iterator* entries = other->EntryIterator();
        while (entries->HasNext()) {
            IKQMap::Pair pair = entries->Next();
            map->m_table.Add(pair.key, pair.value);
        }
    }
    return map.Leak();
}

}
