#include <kqfoundation/data/Set.h>

#include <algorithm>
#include <memory>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>

namespace kqfoundation::data {

IKQType** Set::SlotsBehind()
{
    static_assert(sizeof(Set) % alignof(IKQType*) == 0);
    return reinterpret_cast<IKQType**>(reinterpret_cast<char*>(this) + sizeof(Set));
}

Set* Set::Create(IKQCollection* collection)
{
    base::KQAssert::CheckNotNull(collection);
    int32_t count = collection->Count();
    // The smallest power of two >= 4n/3, and at least one slot more than the
    // elements: the table never grows, and a probe for an absent element must
    // always meet an empty slot.
    int64_t wanted = std::max<int64_t>((int64_t { 4 } * count) / 3, int64_t { count } + 1);
    int32_t capacity = impl::HashSet::PowerOfTwoAtLeast(wanted);

    std::unique_ptr<IKQType*[]> elements(new IKQType*[static_cast<std::size_t>(count)]);
    collection->Get(elements.get());
    for (int32_t index = 0; index < count; ++index)
        base::KQAssert::CheckNotNull(elements[index]);

    auto set = AdoptRef(new (base::zerofill, static_cast<std::size_t>(capacity) * sizeof(IKQType*)) Set(capacity));
    for (int32_t index = 0; index < count; ++index)
        set->m_table.Add(elements[index]);
    return set.Leak();
}

Set::~Set()
{
    m_table.Clear();
}

IKQType* Set::Get(IKQType* object) const
{
    return m_table.Get(object);
}

}
