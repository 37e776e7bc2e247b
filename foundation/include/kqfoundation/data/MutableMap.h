#pragma once

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/impl/HashMap.h>

namespace kqfoundation::data {

class MutableMap final : public IKQMutableMap {
public:
    explicit MutableMap(int32_t capacity) : m_table(capacity) { }
    // A new map (owned). A small one that is not empty gets its first block
    // of entries in its own allocation: one malloc for the whole map.
    static MutableMap* New(int32_t capacity);

    IKQMap* Copy() const override;
    int32_t Count() const override { return m_table.Count(); }
    IKQType* Get(IKQType* key) const override;
    bool ContainsValue(IKQType* value) const override { return m_table.ContainsValue(value); }
    bool ContainsKey(IKQType* key) const override;
    IKQMap::Iterator* EntryIterator() const override { return m_table.Iterator(); }

    IKQMutableMap* Add(IKQType* key, IKQType* value) override;
    IKQMutableMap* Replace(IKQType* key, IKQType* value) override;
    IKQMutableMap* Set(IKQType* key, IKQType* value) override;
    IKQMutableMap* Remove(IKQType* key) override;
    IKQMutableMap* Clear() override;

    const impl::HashMap& Table() const { return m_table; }
    // As Add, taking over the references of the key and the value (for
    // readers that create them themselves).
    void AddTaking(Ref<IKQType> key, Ref<IKQType> value) { m_table.AddTaking(std::move(key), std::move(value)); }

    // Frees the entries behind the object with it (see KQMemory).
    static void operator delete(MutableMap* map, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(map, sizeof(MutableMap) + static_cast<std::size_t>(map->m_inlineEntries) * sizeof(impl::HashMap::Entry));
    }
    using IKQMutableMap::operator delete;

private:
    static constexpr int32_t kMaxInlineCapacity = 16;
    MutableMap(int32_t capacity, int32_t inlineEntries)
        : m_table(capacity, reinterpret_cast<impl::HashMap::Entry*>(this + 1), inlineEntries)
        , m_inlineEntries(inlineEntries)
    {
    }

    impl::HashMap m_table;
    int32_t m_inlineEntries = 0;
};

}
