/*
 * Walks a list from start up to, but not including, limit, moving by m_step on each call; elements
 * come back borrowed, and Next throws once the index reaches limit.
 */
#include <kqfoundation/data/ListIter.h>

#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQList.h>

namespace kqfoundation::data {

ListIter::ListIter(const IKQList* list, int32_t start, int32_t limit)
    : m_list(list)
    , m_index(start)
    , m_limit(limit)
{
}

IKQType* ListIter::Next()
{
    if (m_index >= m_limit)
        base::KQIllegalState::Throw("Iterator at end");
    IKQType* element = m_list->Get(m_index);
    m_index += m_step;
    return element;
}

}
