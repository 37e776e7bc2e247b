#pragma once

#include <kqfoundation/data/IKQMutableSet.h>
#include <kqfoundation/impl/HashSet.h>

namespace kqfoundation::data {

// A set over a separately allocated, zero-filled slot array that doubles
// when more than three quarters of the slots hold elements.
class MutableSet final : public IKQMutableSet {
public:
    explicit MutableSet(int32_t capacity);
    ~MutableSet() override;

    IKQSet* Copy() const override;
    int32_t Count() const override { return m_table.Count(); }
    IKQIterator* Iterator() const override { return m_table.Iterator(); }
    void Get(IKQType** out) const override { m_table.Get(out); }
    IKQType* Get(IKQType* object) const override;

    IKQType* Add(IKQType* object) override;
    IKQType* Replace(IKQType* object) override;
    IKQType* Set(IKQType* object) override;
    IKQMutableSet* Remove(IKQType* object) override;
    IKQMutableSet* Clear() override;

    int32_t Capacity() const { return m_table.Capacity(); }
    const impl::HashSet& Table() const { return m_table; }

    // The slot count for a requested capacity.
    static int32_t SlotsFor(int32_t capacity);

private:
    // Grows after an insertion when the elements pass three quarters of the slots.
    void GrowIfNeeded();

    impl::HashSet m_table;
};

}
