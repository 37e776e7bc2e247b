/*
 * Adapts a map's entry iterator so that it yields only the key or only the value of each pair.
 */
#include <kqfoundation/data/MapIter.h>

namespace kqfoundation::data {

MapIter::MapIter(IKQMap::Iterator* entries, Part part)
    : m_entries(entries)
    , m_part(part)
{
}

IKQType* MapIter::Next()
{
    IKQMap::Pair pair = m_entries->Next();
    return m_part == Part::kKeys ? pair.key : pair.value;
}

}
