/*
 * Exercises the hash set behind IKQMutableSet and the immutable data::Set. It covers table sizing
 * and growth, where integers land, how tombstones left by removals are reused or cleared,
 * add/set/replace semantics, copying of mutable elements, and equality, hashing, iteration and
 * description. The Slots helper reads the raw impl::HashSet array so tests can assert exact slot
 * contents. The fixture's pool lets factory results be used without releasing them.
 */
#include "CollectionTestSupport.h"

#include <algorithm>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableSet.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/MutableSet.h>
#include <kqfoundation/data/Set.h>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqtest::MessageOf;
using kqtest::Numbers;

namespace {

class SetTest : public kqtest::PoolTest {
protected:
    // The static_cast relies on IKQMutableSet::Set returning a data::MutableSet, whose Capacity
    // and Table the tests inspect.
    static data::MutableSet* NewSet(int capacity = 0) { return static_cast<data::MutableSet*>(IKQMutableSet::Set(capacity)); }

    // What each slot holds: the integer, "-" for empty, "x" for a tombstone.
    static std::vector<std::string> Slots(const impl::HashSet& table, int count)
    {
        std::vector<std::string> slots;
        for (int index = 0; index < count; ++index) {
            // Only the first count slots are read, which may be fewer than the table holds.
            IKQType* slot = table.Slots()[index];
            if (!slot)
                slots.push_back("-");
            else if (slot == impl::HashSet::Tombstone())
                slots.push_back("x");
            else
                slots.push_back(std::to_string(dynamic_cast<IKQNumber*>(slot)->LongValue()));
        }
        return slots;
    }
};

TEST_F(SetTest, MutableSetSizes)
{
    // A request of up to 24 fits 32 slots and 25 needs 64, a three-quarter load limit. Capacity 0
    // still gets the 32-slot minimum, and 100 becomes 256 because 100 / 0.75 is over 128.
    struct Row {
        int capacity;
        int slots;
    } rows[] = { { 0, 32 }, { 16, 32 }, { 17, 32 }, { 24, 32 }, { 25, 64 }, { 100, 256 } };
    for (const Row& row : rows)
        EXPECT_EQ(NewSet(row.capacity)->Capacity(), row.slots) << row.capacity;
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([] { IKQMutableSet::Create(-1); }), "size < 0");
}

TEST_F(SetTest, GrowsWhenMoreThanThreeQuartersAreUsed)
{
    // Twenty-four of 32 slots is exactly three quarters and does not grow. The 25th element
    // crosses the limit, and every element must still be found after the rehash.
    data::MutableSet* set = NewSet(16);
    for (int value = 0; value < 24; ++value)
        set->Add(IKQNumber::Int(value));
    EXPECT_EQ(set->Capacity(), 32);
    set->Add(IKQNumber::Int(24));
    EXPECT_EQ(set->Capacity(), 64);
    EXPECT_EQ(set->Count(), 25);
    for (int value = 0; value < 25; ++value)
        EXPECT_TRUE(set->Contains(IKQNumber::Int(value))) << value;
}

TEST_F(SetTest, SmallIntegersSitInTheirOwnSlotAndIterateInSlotOrder)
{
    data::MutableSet* set = NewSet();
    for (int value : { 5, 3, 1, -3 })
        set->Add(IKQNumber::Int(value));
    // -3 hashes like 3 and takes the next free slot.
    EXPECT_EQ(Slots(set->Table(), 7), (std::vector<std::string> { "-", "1", "-", "3", "-3", "5", "-" }));
    // Iteration walks slots in index order, not insertion order, so adds of 5, 3, 1, -3 come back
    // as 1, 3, -3, 5. Get(out) fills in the same order, putting -3 at index 2.
    EXPECT_EQ(Numbers(set->Iterator()), (std::vector<long long> { 1, 3, -3, 5 }));
    IKQType* out[4] = {};
    set->Get(out);
    EXPECT_EQ(out[2], set->Get(IKQNumber::Int(-3)));
}

TEST_F(SetTest, TombstonesAreReusedSkippedAndCleared)
{
    data::MutableSet* set = NewSet();
    for (int value : { 3, -3, 4 })
        set->Add(IKQNumber::Int(value));
    const impl::HashSet& table = set->Table();
    // Each step gives an action, its value, the expected first seven slots and the tombstone count
    // afterwards. "start" changes nothing.
    struct Step {
        const char* action;
        int value;
        std::vector<std::string> slots;
        int tombstones;
    } steps[] = {
        { "start", 0, { "-", "-", "-", "3", "-3", "4", "-" }, 0 },
        // The next slot holds an element: the removed one leaves a tombstone.
        { "remove", 3, { "-", "-", "-", "x", "-3", "4", "-" }, 1 },
        // The probe for 3 passes the tombstone first and reuses it.
        { "add", 3, { "-", "-", "-", "3", "-3", "4", "-" }, 0 },
        { "remove", 3, { "-", "-", "-", "x", "-3", "4", "-" }, 1 },
        // The next slot is empty: the run ending here goes back to empty.
        { "remove", 4, { "-", "-", "-", "x", "-3", "-", "-" }, 1 },
        { "remove", -3, { "-", "-", "-", "-", "-", "-", "-" }, 0 },
        // Slot 0 is never cleared by the backward walk.
        { "add", 0, { "0", "-", "-", "-", "-", "-", "-" }, 0 },
        { "remove", 0, { "x", "-", "-", "-", "-", "-", "-" }, 1 },
    };
    for (const Step& step : steps) {
        if (std::string(step.action) == "add")
            set->Add(IKQNumber::Int(step.value));
        else if (std::string(step.action) == "remove")
            set->Remove(IKQNumber::Int(step.value));
        EXPECT_EQ(Slots(table, 7), step.slots) << step.action << " " << step.value;
        EXPECT_EQ(table.Tombstones(), step.tombstones) << step.action << " " << step.value;
    }
    // Slot 0 still holds a tombstone here, and removing 4 leaves another before 5. Iteration and
    // lookup must skip both and find only 5.
    set->Add(IKQNumber::Int(4));
    set->Add(IKQNumber::Int(5));
    set->Remove(IKQNumber::Int(4));
    EXPECT_EQ(Numbers(set->Iterator()), (std::vector<long long> { 5 }));
    EXPECT_TRUE(set->Contains(IKQNumber::Int(5)));
}

TEST_F(SetTest, ChurnNeverRunsOutOfEmptySlots)
{
    // Removals leave tombstones behind; without clean-up a table of elements
    // and tombstones would eventually have no empty slot left to end a probe.
    data::MutableSet* set = NewSet();
    // Only kWindow values are live at once, so 20000 adds and 19980 removes must never grow the
    // table past its 32-slot minimum.
    constexpr int kWindow = 20;
    for (int value = 0; value < 20000; ++value) {
        set->Add(IKQNumber::Int(value * 7919));
        if (value >= kWindow)
            set->Remove(IKQNumber::Int((value - kWindow) * 7919));
    }
    EXPECT_EQ(set->Count(), kWindow);
    EXPECT_EQ(set->Capacity(), 32);
    // 1 was never added. Its lookup must still reach an empty slot after all the churn.
    EXPECT_FALSE(set->Contains(IKQNumber::Int(1)));
    for (int value = 20000 - kWindow; value < 20000; ++value)
        EXPECT_TRUE(set->Contains(IKQNumber::Int(value * 7919)));
}

TEST_F(SetTest, AddKeepsSetAndReplaceSwapTheStoredElement)
{
    IKQMutableSet* set = IKQMutableSet::Set();
    // Two distinct but equal objects. Add keeps whichever is stored and returns it, while Set
    // stores the newcomer. Replace swaps only when an equal element is present, so the absent 7
    // returns null and is not added.
    Ref<IKQNumber> first = AdoptRef(new data::Int(100));
    Ref<IKQNumber> second = AdoptRef(new data::Int(100));
    EXPECT_EQ(set->Add(first.Get()), first.Get());
    EXPECT_EQ(set->Add(second.Get()), first.Get());
    EXPECT_EQ(set->Set(second.Get()), second.Get());
    EXPECT_EQ(set->Get(first.Get()), second.Get());
    // The set released first when Set put second in its place, leaving only the test's reference.
    EXPECT_EQ(first->RetainCount(), 1);
    EXPECT_EQ(set->Replace(first.Get()), first.Get());
    EXPECT_EQ(set->Replace(IKQNumber::Int(7)), nullptr);
    EXPECT_EQ(set->Count(), 1);
    EXPECT_THROW(set->Add(nullptr), base::KQNullPtr);
    EXPECT_THROW(set->Get(static_cast<IKQType*>(nullptr)), base::KQNullPtr);
    set->Clear();
    EXPECT_EQ(set->Count(), 0);
    // Replace made the set hold first again, and Clear must drop that reference.
    EXPECT_EQ(first->RetainCount(), 1);
}

TEST_F(SetTest, MutableElementsAreStoredAsCopies)
{
    // Add stores a copy of a mutable element. Appending to the original afterwards changes neither
    // the stored text nor where it hashes.
    IKQMutableString* element = IKQMutableString::String();
    element->Append(KQSTR("abc"));
    IKQMutableSet* set = IKQMutableSet::Set();
    IKQType* stored = set->Add(element);
    EXPECT_NE(stored, element);
    element->Append(KQSTR("d"));
    EXPECT_TRUE(set->Contains(KQSTR("abc")));
    EXPECT_FALSE(set->Contains(KQSTR("abcd")));
}

TEST_F(SetTest, ImmutableSetsAreSizedOnceAndAlwaysAnswer)
{
    // An immutable table is sized once: the smallest power of two whose three quarters holds the
    // count, with at least one slot. So 0 gives 1, 3 gives 4, 12 gives 16 and 13 gives 32.
    struct Row {
        int elements;
        int slots;
    } rows[] = { { 0, 1 }, { 1, 2 }, { 2, 4 }, { 3, 4 }, { 4, 8 }, { 6, 8 }, { 12, 16 }, { 13, 32 } };
    for (const Row& row : rows) {
        IKQMutableList* list = IKQMutableList::List();
        for (int value = 0; value < row.elements; ++value)
            list->Add(IKQNumber::Int(value));
        Ref<data::Set> set = AdoptRef(data::Set::Create(list));
        EXPECT_EQ(set->Capacity(), row.slots) << row.elements;
        EXPECT_EQ(set->Count(), row.elements);
        // A lookup of something absent ends at an empty slot, even in the
        // smallest tables.
        EXPECT_FALSE(set->Contains(IKQNumber::Int(1000))) << row.elements;
        EXPECT_TRUE(set->ContainsAll(list));
    }
}

TEST_F(SetTest, AFullTableReportsOverflow)
{
    // A bare HashSet over a two-slot stack array can be filled completely. A lookup of an absent
    // value then finds no empty slot and throws instead of looping. Clear empties the table before
    // the array goes away.
    IKQType* slots[2] = {};
    impl::HashSet table(slots, 2);
    table.Add(IKQNumber::Int(0));
    table.Add(IKQNumber::Int(1));
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { table.Get(IKQNumber::Int(2)); }), "Set overflow");
    table.Clear();
}

TEST_F(SetTest, CopiesEqualityHashAndIterator)
{
    IKQMutableSet* set = IKQMutableSet::Set();
    set->Add(IKQNumber::Int(1));
    set->Add(KQSTR("two"));
    // Copying a mutable set yields an immutable data::Set, and copying that again returns the same
    // object. Equality needs the same elements both ways, so one extra or one missing element
    // breaks it.
    Ref<IKQSet> copy = AdoptRef(set->Copy());
    EXPECT_NE(dynamic_cast<data::Set*>(copy.Get()), nullptr);
    EXPECT_TRUE(copy->Equals(set));
    EXPECT_TRUE(set->Equals(copy.Get()));
    EXPECT_EQ(copy->Hash(), 2u);
    Ref<IKQSet> shared = AdoptRef(copy->Copy());
    EXPECT_EQ(shared.Get(), copy.Get());
    set->Add(IKQNumber::Int(3));
    EXPECT_FALSE(copy->Equals(set));
    set->Remove(IKQNumber::Int(1));
    EXPECT_FALSE(copy->Equals(set));
    EXPECT_FALSE(copy->Equals(IKQMutableList::List()));
    IKQIterator* iterator = copy->Iterator();
    iterator->Next();
    iterator->Next();
    EXPECT_FALSE(iterator->HasNext());
    // After both elements, HasNext is false and a further Next throws KQIllegalState.
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { iterator->Next(); }), "current_ == limit_");
}

TEST_F(SetTest, Description)
{
    // The description lists elements in slot order with their positions, so 1 precedes 2 although
    // 2 was added first.
    data::MutableSet* set = NewSet();
    set->Add(IKQNumber::Int(2));
    set->Add(IKQNumber::Int(1));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "<kqfoundation::data::MutableSet %p>", static_cast<void*>(set));
    EXPECT_EQ(kqtest::Describe(set), std::string(prefix) + " { count = 2, values = (\n\t0 : 1\n\t1 : 2\n) }");
}

}
