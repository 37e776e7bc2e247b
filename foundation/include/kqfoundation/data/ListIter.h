#pragma once

#include <kqfoundation/data/IKQIterator.h>

namespace kqfoundation::data {

class IKQList;

// Walks a list by index (step 1) up to a limit; does not retain the list.
class ListIter final : public IKQIterator {
public:
    ListIter(const IKQList* list, int32_t start, int32_t limit);

    bool HasNext() const override { return m_index < m_limit; }
    // KQIllegalState "Iterator at end" past the end.
    IKQType* Next() override;

private:
    const IKQList* m_list;
    int32_t m_index;
    int32_t m_limit;
    int32_t m_step = 1;
};

}
