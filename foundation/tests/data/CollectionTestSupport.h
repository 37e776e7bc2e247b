#pragma once
// Helpers for the collection tests.

#include <string>
#include <vector>

#include "TestSupport.h"

namespace kqtest {

// Counts live instances and keeps its identity; a stand-in element whose
// retains and releases the tests can watch.
class Tracked final : public kqfoundation::IKQType {
public:
    explicit Tracked(int id) : m_id(id) { ++s_live; }
    ~Tracked() override { --s_live; }
    int Id() const { return m_id; }
    static int Live() { return s_live; }

private:
    int m_id;
    static inline int s_live = 0;
};

// The integers of an iteration, in order.
inline std::vector<long long> Numbers(kqfoundation::data::IKQIterator* iterator)
{
    std::vector<long long> numbers;
    while (iterator->HasNext())
        numbers.push_back(dynamic_cast<kqfoundation::data::IKQNumber*>(iterator->Next())->LongValue());
    return numbers;
}

inline std::vector<std::string> Strings(kqfoundation::data::IKQIterator* iterator)
{
    std::vector<std::string> strings;
    while (iterator->HasNext())
        strings.push_back(Text(dynamic_cast<kqfoundation::data::IKQString*>(iterator->Next())));
    return strings;
}

}
