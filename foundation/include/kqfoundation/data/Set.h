#pragma once

#include <kqfoundation/data/IKQSet.h>
#include <kqfoundation/impl/HashSet.h>

namespace kqfoundation::data {

// An immutable set: the table's slots live in the same allocation. It never
// grows, so it is sized with at least one slot more than its elements.
class Set final : public IKQSet {
public:
    // Owned; the elements of the collection (equal ones collapse).
    static Set* Create(IKQCollection* collection);
    ~Set() override;

    Set* Copy() const override { return KQRetain(const_cast<Set*>(this)); }
    int32_t Count() const override { return m_table.Count(); }
    IKQIterator* Iterator() const override { return m_table.Iterator(); }
    void Get(IKQType** out) const override { m_table.Get(out); }
    IKQType* Get(IKQType* object) const override;

    int32_t Capacity() const { return m_table.Capacity(); }
    const impl::HashSet& Table() const { return m_table; }

    // Frees the slots behind the object with it (see KQMemory).
    static void operator delete(Set* set, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(set, sizeof(Set) + static_cast<std::size_t>(set->Capacity()) * sizeof(IKQType*));
    }
    using IKQSet::operator delete;

private:
    explicit Set(int32_t capacity) : m_table(SlotsBehind(), capacity) { }
    IKQType** SlotsBehind();

    impl::HashSet m_table;
};

}
