#pragma once

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMutableList.h>

namespace kqfoundation::data {

// A growable array of retained elements. It starts without an array; when n
// elements are to be placed and fewer than n places are free, the capacity
// becomes 8 (count + n < 9) or the smallest power of two >= count + n.
class MutableList final : public IKQMutableList {
public:
    MutableList() = default;
    ~MutableList() override;

    IKQList* Copy() const override;
    int32_t Count() const override { return m_count; }
    void Get(IKQType** out) const override;
    IKQType* Get(int32_t index) const override;
    void Get(IKQType** out, util::KQRange range) const override;

    IKQMutableList* Add(int32_t count, IKQType** elements) override;
    IKQMutableList* Insert(int32_t index, IKQType* object) override;
    IKQMutableList* Set(int32_t index, IKQType* object) override;
    IKQMutableList* Remove(util::KQRange range) override;
    using IKQMutableList::Add;
    using IKQMutableList::Remove;

    int32_t Capacity() const { return m_capacity; }
    // Appends an element whose reference the list takes over (for readers
    // that create the elements themselves).
    void AddTaking(Ref<IKQType> element);
    // Makes room for `count` elements in all, with the capacity the growth
    // rule above gives for that many, so a reader that knows the count
    // allocates once instead of doubling its way there.
    void Reserve(int32_t count);

private:
    // Opens a gap of `count` places at `index`, growing the array if needed.
    void OpenGap(int32_t index, int32_t count);

    IKQType** m_elements = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

}
