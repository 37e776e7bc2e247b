#pragma once

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMap.h>

namespace kqfoundation::data {

// The keys or the values of a map, through its entry iterator.
class MapIter final : public IKQIterator {
public:
    enum class Part { kKeys, kValues };

    MapIter(IKQMap::Iterator* entries, Part part);

    bool HasNext() const override { return m_entries->HasNext(); }
    IKQType* Next() override;

private:
    Ref<IKQMap::Iterator> m_entries;
    Part m_part;
};

}
