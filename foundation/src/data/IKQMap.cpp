/*
 * Shared behaviour for maps built on EntryIterator, Count, Get and ContainsKey: key and value
 * iterators, a mutable copy, equality, a description, and factory functions that build a
 * data::Map. Each walk takes key/value pairs from EntryIterator one after another. Create returns
 * a map the caller owns, and Map hands the same result to the autorelease pool.
 */
#include <kqfoundation/data/IKQMap.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/data/Map.h>
#include <kqfoundation/data/MapIter.h>
#include <kqfoundation/data/MutableMap.h>

namespace kqfoundation::data {

using base::KQAssert;

IKQIterator* IKQMap::KeyIterator() const
{
    // The MapIter wraps the entry iterator and yields only the key of each pair. ValueIterator
    // below does the same for values.
    return KQAutoRelease(new MapIter(EntryIterator(), MapIter::Part::kKeys));
}

IKQIterator* IKQMap::ValueIterator() const
{
    return KQAutoRelease(new MapIter(EntryIterator(), MapIter::Part::kValues));
}

IKQMutableMap* IKQMap::MutableMap() const
{
    // The copy is sized to Count() up front. AdoptRef holds the new map's reference, so the map is
    // released if an Add throws, and AutoRelease gives it to the pool on return.
    auto copy = AdoptRef(new data::MutableMap(Count()));
    Iterator* entries = EntryIterator();
    while (entries->HasNext()) {
        Pair pair = entries->Next();
        copy->Add(pair.key, pair.value);
    }
    return copy.AutoRelease();
}

bool IKQMap::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* map = dynamic_cast<IKQMap*>(other);
    if (!map || map->Count() != Count())
        return false;
    Iterator* entries = EntryIterator();
    while (entries->HasNext()) {
        Pair pair = entries->Next();
        IKQType* theirs = map->Get(pair.key);
        if (!pair.value) {
            // Get returns null both for a missing key and for a key mapped to null, so ContainsKey
            // is needed to tell the two apart.
            if (theirs || !map->ContainsKey(pair.key))
                return false;
        } else if (!pair.value->Equals(theirs)) {
            return false;
        }
    }
    return true;
}

void IKQMap::Describe(IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { count = %u, pairs = (\n", static_cast<unsigned>(Count()));
    Iterator* entries = EntryIterator();
    while (entries->HasNext()) {
        Pair pair = entries->Next();
        out.AppendFormat("\t%@ = %@\n", pair.key, pair.value);
    }
    out.AppendAscii(") }");
}

IKQMap* IKQMap::Create(IKQType** keys, IKQType** values, int32_t count)
{
    KQAssert::CheckBlock(count, keys);
    KQAssert::CheckBlock(count, values);
    return data::Map::New(keys, values, count);
}

IKQMap* IKQMap::Create(IKQMap* map)
{
    KQAssert::CheckNotNull(map);
    return data::Map::New(map);
}

IKQMap* IKQMap::Map(IKQType** keys, IKQType** values, int32_t count)
{
    return KQAutoRelease(Create(keys, values, count));
}

IKQMap* IKQMap::CreateWithArgList(IKQType** objects, std::size_t count)
{
    // Pairs up to the first null key or value; an odd trailing key is ignored.
    int32_t pairs = 0;
    // Keys sit at even indexes and values at odd ones, which is why New is given stride 2.
    // Example: count 5 with no nulls stops at 2 pairs, because 2 * 2 + 1 is not below 5.
    while (static_cast<std::size_t>(2 * pairs + 1) < count && objects[2 * pairs] && objects[2 * pairs + 1])
        ++pairs;
    return data::Map::New(objects, objects + 1, pairs, 2);
}

}
