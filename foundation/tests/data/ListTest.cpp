/*
 * Checks the immutable and mutable list types behind IKQList and IKQMutableList. Tests build lists
 * with the Of helper or with the factories. They then check retain counts through kqtest::Tracked,
 * the exact texts of argument errors, the capacity steps of MutableList, and order after inserts,
 * sets and removals. They also cover removal and search by Equals across number kinds, copy
 * sharing, equality and hash, the iterator's end and the description format.
 */
#include "CollectionTestSupport.h"

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/List.h>
#include <kqfoundation/data/MutableList.h>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqtest::MessageOf;
using kqtest::Numbers;

namespace {

class ListTest : public kqtest::PoolTest {
protected:
    // Builds a mutable list of Int numbers in the given order through IKQMutableList::List,
    // without adopting a reference.
    static IKQMutableList* Of(std::initializer_list<int> values)
    {
        IKQMutableList* list = IKQMutableList::List();
        for (int value : values)
            list->Add(IKQNumber::Int(value));
        return list;
    }
};

TEST_F(ListTest, ImmutableListHoldsAndReleasesItsElements)
{
    {
        Ref<kqtest::Tracked> a = AdoptRef(new kqtest::Tracked(1));
        Ref<kqtest::Tracked> b = AdoptRef(new kqtest::Tracked(2));
        IKQType* elements[] = { a.Get(), b.Get(), a.Get() };
        // Create retains once per slot. So a, stored twice, has 3 retains counting its own Ref,
        // and b has 2. After both Refs are reset the list alone keeps the two objects alive, and
        // dropping the list frees them.
        Ref<IKQList> list = AdoptRef(IKQList::Create(3, elements));
        EXPECT_EQ(a->RetainCount(), 3);
        EXPECT_EQ(b->RetainCount(), 2);
        EXPECT_EQ(list->Count(), 3);
        EXPECT_EQ(list->Get(2), a.Get());
        a.Reset();
        b.Reset();
        EXPECT_EQ(kqtest::Tracked::Live(), 2);
    }
    EXPECT_EQ(kqtest::Tracked::Live(), 0);
}

TEST_F(ListTest, ArgumentChecksUseTheFixedTexts)
{
    IKQType* withNull[] = { IKQNumber::Int(1), nullptr };
    // List(1, withNull) reads only the first slot, so the null in the second slot does not matter
    // here, while Create(2, withNull) throws.
    IKQList* list = IKQList::List(1, withNull);
    IKQMutableList* mutableList = Of({ 1, 2, 3 });
    struct Row {
        std::string message;
        const char* expected;
    } rows[] = {
        { MessageOf<base::KQNullPtr>([&] { IKQList::Create(2, withNull); }), "" },
        { MessageOf<base::KQIllegalArgument>([&] { IKQList::Create(-1, withNull); }), "length < 0" },
        { MessageOf<base::KQNullPtr>([&] { IKQList::Create(2, nullptr); }), "" },
        { MessageOf<base::KQOutOfRange>([&] { list->Get(1); }), "Index out of bounds 1  [0:1]" },
        { MessageOf<base::KQOutOfRange>([&] { list->Get(-1); }), "Index out of bounds -1  [0:1]" },
        { MessageOf<base::KQOutOfRange>([&] { mutableList->Get(3); }), "Index out of bounds 3  [0:3]" },
        { MessageOf<base::KQOutOfRange>([&] { mutableList->Set(3, IKQNull::Null()); }), "Index out of bounds 3  [0:3]" },
        { MessageOf<base::KQOutOfRange>([&] { mutableList->Insert(4, IKQNull::Null()); }), "Index out of bounds 4  [0:3]" },
        { MessageOf<base::KQOutOfRange>([&] { mutableList->Remove(util::KQRange(2, 2)); }), "Index out of bounds 4  [0:3]" },
        { MessageOf<base::KQOutOfRange>([&] { mutableList->IndexOf(IKQNull::Null(), util::KQRange(5, 1)); }),
            "Index out of bounds 5  [0:3]" },
        { MessageOf<base::KQNullPtr>([&] { mutableList->Add(static_cast<IKQType*>(nullptr)); }), "" },
        { MessageOf<base::KQNullPtr>([&] { mutableList->Insert(0, nullptr); }), "" },
        { MessageOf<base::KQIllegalArgument>([&] { IKQMutableList::Create(-1); }), "size < 0" },
        { MessageOf<base::KQIllegalArgument>([&] { mutableList->SetSize(-1); }), "size < 0" },
    };
    // Bounds errors name the offending index and the valid range [0:count]; Remove(KQRange(2, 2))
    // on three elements reports its end, 4. Insert accepts an index equal to the count, so only 4
    // is out of range. Null arguments throw KQNullPtr with an empty message.
    for (const Row& row : rows)
        EXPECT_EQ(row.message, row.expected);
    // None of the failed calls changed the list.
    EXPECT_EQ(Numbers(mutableList->Iterator()), (std::vector<long long> { 1, 2, 3 }));
}

TEST_F(ListTest, AddingSeveralWithANullChangesNothing)
{
    IKQMutableList* list = Of({ 1 });
    IKQType* elements[] = { IKQNumber::Int(2), nullptr };
    // The null is found before anything is appended, so the list keeps its single element.
    EXPECT_THROW(list->Add(2, elements), base::KQNullPtr);
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 1 }));
}

TEST_F(ListTest, GrowthGoesToEightThenPowersOfTwo)
{
    // List(100) allocates nothing up front: capacity starts at 0.
    auto* list = static_cast<MutableList*>(IKQMutableList::List(100));
    EXPECT_EQ(list->Capacity(), 0);
    struct Step {
        int addCount;
        int capacity;
    } steps[] = { { 1, 8 }, { 7, 8 }, { 1, 16 }, { 8, 32 }, { 30, 64 } };
    std::vector<IKQType*> nulls(64, IKQNull::Null());
    // The counts after each step are 1, 8, 9, 17 and 47. The first add jumps to 8, filling 8 keeps
    // 8, the ninth element doubles to 16, 17 elements need 32 and 47 need 64. A bulk add therefore
    // grows straight to the next power of two that holds the total.
    for (const Step& step : steps) {
        list->Add(step.addCount, nulls.data());
        EXPECT_EQ(list->Capacity(), step.capacity) << "after adding " << step.addCount << " to " << list->Count();
    }
}

TEST_F(ListTest, InsertSetAndRemoveKeepOrder)
{
    IKQMutableList* list = Of({ 1, 2, 3 });
    // Each call returns the list, so calls chain. [1,2,3] becomes [0,1,2,3]. Inserting at index 4,
    // which equals the count, then appends 4, and 9 goes in at index 2: [0,1,9,2,3,4].
    list->Insert(0, IKQNumber::Int(0))->Insert(4, IKQNumber::Int(4))->Insert(2, IKQNumber::Int(9));
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 0, 1, 9, 2, 3, 4 }));
    // Set(2, 7) overwrites the 9, and removing indexes 0 and 1 then leaves [7,2,3,4].
    list->Set(2, IKQNumber::Int(7))->Remove(util::KQRange(0, 2));
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 7, 2, 3, 4 }));
    // Inserting in the middle of a full array grows it and keeps both halves.
    IKQMutableList* full = Of({ 1, 2, 3, 4, 5, 6, 7, 8 });
    // Eight elements fill the first capacity step, so this insert must grow the array and shift
    // 4..8 right by one.
    full->Insert(3, IKQNumber::Int(0));
    EXPECT_EQ(Numbers(full->Iterator()), (std::vector<long long> { 1, 2, 3, 0, 4, 5, 6, 7, 8 }));
}

TEST_F(ListTest, SetKeepsTheElementWhenStoringItAgain)
{
    Ref<kqtest::Tracked> only = AdoptRef(new kqtest::Tracked(1));
    IKQMutableList* list = IKQMutableList::List();
    list->Add(only.Get());
    kqtest::Tracked* raw = only.Get();
    only.Reset();
    // After the Reset only the list holds the object. Set with that same object must not free it
    // before storing it again, so its count stays 1.
    list->Set(0, list->Get(0));
    EXPECT_EQ(list->Get(0), raw);
    EXPECT_EQ(raw->RetainCount(), 1);
}

TEST_F(ListTest, RemovingByValueRemovesEveryEqualElementInTheRange)
{
    IKQMutableList* list = Of({ 1, 2, 1, 3, 1 });
    // KQRange(1, 3) covers indexes 1 to 3, so only the 1 at index 2 goes; the ones at both ends
    // stay.
    list->RemoveInRange(IKQNumber::Int(1), util::KQRange(1, 3));
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 1, 2, 3, 1 }));
    // Remove with a Double 1.0 takes out both remaining Int 1s, because number equality crosses
    // kinds.
    list->Remove(IKQNumber::Double(1.0));
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 2, 3 }));
}

TEST_F(ListTest, SetSizeAppendsNullsOrCutsTheTail)
{
    IKQMutableList* list = Of({ 1, 2 });
    // Growing pads with the shared IKQNull object; shrinking to 1 drops the tail.
    list->SetSize(4);
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Get(2), IKQNull::Null());
    EXPECT_EQ(list->Get(3), IKQNull::Null());
    list->SetSize(1);
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 1 }));
}

TEST_F(ListTest, IndexOfContainsAndContainsAll)
{
    IKQMutableList* list = Of({ 5, 6, 7, 6 });
    EXPECT_EQ(list->IndexOf(IKQNumber::Int(6)), 1);
    // A search range limits where matches count: KQRange(2, 2) covers indexes 2 and 3, and a miss
    // gives -1.
    EXPECT_EQ(list->IndexOf(IKQNumber::Int(6), util::KQRange(2, 2)), 3);
    EXPECT_EQ(list->IndexOf(IKQNumber::Int(5), util::KQRange(1, 3)), -1);
    EXPECT_EQ(list->IndexOf(IKQNumber::Double(7.0)), 2);
    EXPECT_TRUE(list->Contains(IKQNumber::Int(7)));
    EXPECT_FALSE(list->Contains(IKQNumber::Int(8)));
    EXPECT_TRUE(list->ContainsAll(Of({ 7, 5 })));
    // An empty list is contained in any list.
    EXPECT_TRUE(list->ContainsAll(Of({})));
    EXPECT_FALSE(list->ContainsAll(Of({ 5, 8 })));
}

TEST_F(ListTest, AddAllAppendsInIterationOrderAlsoFromItself)
{
    IKQMutableList* list = Of({ 1, 2 });
    list->AddAll(Of({ 3, 4 }));
    // Adding a list to itself appends only the elements it had when the call began, so the
    // contents double once.
    list->AddAll(list);
    EXPECT_EQ(Numbers(list->Iterator()), (std::vector<long long> { 1, 2, 3, 4, 1, 2, 3, 4 }));
}

TEST_F(ListTest, CopiesAreImmutableAndImmutableCopiesAreShared)
{
    IKQMutableList* list = Of({ 1, 2 });
    // Copy of a mutable list is a separate immutable data::List, so the later Add does not reach
    // it. Copying that immutable list returns the same object.
    Ref<IKQList> copy = AdoptRef(list->Copy());
    EXPECT_NE(dynamic_cast<data::List*>(copy.Get()), nullptr);
    list->Add(IKQNumber::Int(3));
    EXPECT_EQ(copy->Count(), 2);
    Ref<IKQList> again = AdoptRef(copy->Copy());
    EXPECT_EQ(again.Get(), copy.Get());
    Ref<IKQList> fromCollection = AdoptRef(IKQList::Create(list));
    EXPECT_EQ(Numbers(fromCollection->Iterator()), (std::vector<long long> { 1, 2, 3 }));
}

TEST_F(ListTest, EqualityHashAndGet)
{
    IKQMutableList* a = Of({ 1, 2, 3 });
    IKQList* b = IKQList::List(a);
    IKQMutableList* c = Of({ 1, 2, 4 });
    EXPECT_TRUE(a->Equals(b));
    EXPECT_TRUE(b->Equals(a));
    EXPECT_FALSE(a->Equals(c));
    EXPECT_FALSE(a->Equals(Of({ 1, 2 })));
    EXPECT_FALSE(a->Equals(IKQNumber::Int(3)));
    // Both three-element lists hash to 3 although their last elements differ.
    EXPECT_EQ(a->Hash(), 3u);
    EXPECT_EQ(c->Hash(), 3u);
    IKQType* out[2] = {};
    // Get with a range copies the elements at indexes 1 and 2 into out.
    b->Get(out, util::KQRange(1, 2));
    EXPECT_EQ(out[0], b->Get(1));
    EXPECT_EQ(out[1], b->Get(2));
}

TEST_F(ListTest, IteratorEndsWithAnError)
{
    IKQIterator* iterator = Of({ 1 })->Iterator();
    EXPECT_EQ(dynamic_cast<IKQNumber*>(iterator->Next())->IntValue(), 1);
    EXPECT_FALSE(iterator->HasNext());
    // Next past the last element throws KQIllegalState instead of returning null.
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { iterator->Next(); }), "Iterator at end");
}

TEST_F(ListTest, Description)
{
    IKQMutableList* list = IKQMutableList::List();
    list->Add(IKQNumber::Int(7))->Add(KQSTR("x"));
    char prefix[64];
    // The object address is printed with %p, so the expected prefix is built the same way. Each
    // element appears on its own tab-indented line as index : description.
    std::snprintf(prefix, sizeof prefix, "<kqfoundation::data::MutableList %p>", static_cast<void*>(list));
    EXPECT_EQ(kqtest::Describe(list), std::string(prefix) + " { count = 2, values = (\n\t0 : 7\n\t1 : x\n) }");
    IKQList* empty = IKQList::List(0, nullptr);
    std::snprintf(prefix, sizeof prefix, "<kqfoundation::data::List %p>", static_cast<void*>(empty));
    // An empty list keeps the same layout, with no element lines.
    EXPECT_EQ(kqtest::Describe(empty), std::string(prefix) + " { count = 0, values = (\n) }");
}

}
