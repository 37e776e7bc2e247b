#pragma once

#include <kqfoundation/data/IKQList.h>

namespace kqfoundation::data {

// An immutable list: the count, then the element pointers in the same
// allocation. Each element is retained on entry and released on destruction.
class List final : public IKQList {
public:
    // Owned; retains the elements (none may be null).
    static List* New(int32_t count, IKQType* const* elements);
    ~List() override;

    List* Copy() const override { return KQRetain(const_cast<List*>(this)); }
    int32_t Count() const override { return m_count; }
    void Get(IKQType** out) const override;
    IKQType* Get(int32_t index) const override;
    void Get(IKQType** out, util::KQRange range) const override;

    // Frees the elements behind the object with it (see KQMemory).
    static void operator delete(List* list, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(list, sizeof(List) + static_cast<std::size_t>(list->m_count) * sizeof(IKQType*));
    }
    using IKQList::operator delete;

private:
    explicit List(int32_t count) : m_count(count) { }
    IKQType** Elements() const;

    int32_t m_count;
};

}
