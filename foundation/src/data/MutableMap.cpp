/*
 * Mutable maps forward every operation to an internal hash table; New chooses where the table's
 * first block of entries lives.
 */
#include <kqfoundation/data/MutableMap.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/Map.h>

namespace kqfoundation::data {

using base::KQAssert;

IKQMutableMap* IKQMutableMap::Create(int32_t capacity)
{
    KQAssert::CheckSize(capacity);
    return MutableMap::New(capacity);
}

MutableMap* MutableMap::New(int32_t capacity)
{
    KQAssert::CheckSize(capacity);
    // A capacity of zero, or one above the inline limit, gets a plain object; otherwise a first
    // block of entries, sized by FirstBlockEntries, is placed right after the object in the same
    // allocation.
    if (capacity < 1 || capacity > kMaxInlineCapacity)
        return new MutableMap(capacity);
    // The object size must keep those trailing entries aligned.
    static_assert(sizeof(MutableMap) % alignof(impl::HashMap::Entry) == 0);
    int32_t entries = impl::HashMap::FirstBlockEntries(capacity);
    return new (base::trailing, static_cast<std::size_t>(entries) * sizeof(impl::HashMap::Entry)) MutableMap(capacity, entries);
}

IKQMutableMap* IKQMutableMap::Map(int32_t capacity)
{
    // Map wraps Create in autorelease, so the caller owns no reference.
    return KQAutoRelease(Create(capacity));
}

IKQMap* MutableMap::Copy() const
{
    // Copy yields an immutable Map, which is built by walking this map's table directly.
    return data::Map::New(this);
}

IKQType* MutableMap::Get(IKQType* key) const
{
    return m_table.Get(key);
}

bool MutableMap::ContainsKey(IKQType* key) const
{
    return m_table.Find(key) != nullptr;
}

IKQMutableMap* MutableMap::Add(IKQType* key, IKQType* value)
{
    m_table.Add(key, value);
    return this;
}

IKQMutableMap* MutableMap::Replace(IKQType* key, IKQType* value)
{
    m_table.Replace(key, value);
    return this;
}

IKQMutableMap* MutableMap::Set(IKQType* key, IKQType* value)
{
    m_table.Set(key, value);
    return this;
}

IKQMutableMap* MutableMap::Remove(IKQType* key)
{
    m_table.Remove(key);
    return this;
}

IKQMutableMap* MutableMap::Clear()
{
    m_table.Clear();
    return this;
}

}
