/*
 * Checks the hash map types behind IKQMap and IKQMutableMap. Iteration order is fully set by the
 * table: a spread hash is masked to a power-of-two bucket count, new entries go to the head of
 * their chain, and the table doubles when the count reaches three quarters of the buckets; buckets
 * are then walked in ascending order. Fixed tables check that order and the sizes, while RuleModel
 * restates the rules with plain vectors and a seeded random run compares it with the real map step
 * by step. The other tests cover Add, Set and Replace, immutable construction, key copying,
 * ownership, null values, equality and iterators.
 */
#include "CollectionTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/Map.h>
#include <kqfoundation/data/MutableMap.h>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqtest::MessageOf;
using kqtest::Numbers;
using kqtest::Strings;

namespace {

class MapTest : public kqtest::PoolTest {
protected:
    // Casts to the concrete MutableMap so tests can inspect its Table().
    static data::MutableMap* NewMap(int capacity) { return static_cast<data::MutableMap*>(IKQMutableMap::Map(capacity)); }

    // Integer keys mapped to themselves; Int hashes are the absolute value.
    static data::MutableMap* WithKeys(int capacity, std::initializer_list<int> keys)
    {
        data::MutableMap* map = NewMap(capacity);
        for (int key : keys)
            map->Add(IKQNumber::Int(key), IKQNumber::Int(key));
        return map;
    }
};

// The expected orders were worked out separately from the table rules (spread
// hash, ascending buckets, head insertion, growth at three quarters, rehash).
TEST_F(MapTest, IterationFollowsBucketsAndInsertionHistory)
{
    struct Row {
        int capacity;
        std::vector<int> inserted;
        std::vector<long long> order;
        int buckets;
    } rows[] = {
        { 0, { 0, 1, 2, 3, 4, 5 }, { 0, 5, 3, 4, 2, 1 }, 8 },
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 0, 5, 7, 3, 1, 6, 9, 8, 4, 2 }, 16 },
        { 6, { 0, 1, 2, 3, 4, 5, 6 }, { 0, 5, 3, 1, 6, 4, 2 }, 16 },
        // 3 and -3 share every bucket: the newer one comes first, and a rehash
        // (at the 7th entry) turns the chain around.
        { 0, { 3, -3, 1, 2 }, { -3, 3, 2, 1 }, 8 },
        { 0, { 3, -3, 1, 2, 4, 5, 6 }, { 5, 3, -3, 1, 6, 4, 2 }, 16 },
    };
    for (const Row& row : rows) {
        data::MutableMap* map = NewMap(row.capacity);
        for (int key : row.inserted)
            map->Add(IKQNumber::Int(key), IKQNumber::Int(key));
        EXPECT_EQ(Numbers(map->KeyIterator()), row.order);
        // Keys and values are stored equal, so both iterators must give the same order.
        EXPECT_EQ(Numbers(map->ValueIterator()), row.order);
        // Six entries fit the 8 buckets of capacity 0, whose threshold is 6, and ten entries need
        // 16 buckets. With capacity 6 the map starts at 8 buckets, and the seventh insert doubles
        // it.
        EXPECT_EQ(map->Table().BucketCount(), row.buckets);
    }
}

TEST_F(MapTest, StringKeysOfAnEventComeInBucketOrder)
{
    const char* keys[] = { "type", "scope", "appid", "extensionid", "data", "sessionid" };
    IKQMutableMap* map = IKQMutableMap::Map(0);
    for (const char* key : keys)
        map->Set(IKQString::UTF8String(key), IKQNull::Null());
    // The order follows each key's spread string hash and the bucket walk, not the order of the
    // Set calls.
    EXPECT_EQ(Strings(map->KeyIterator()),
        (std::vector<std::string> { "appid", "extensionid", "data", "sessionid", "type", "scope" }));
}

TEST_F(MapTest, TableSizesAndGrowth)
{
    struct Row {
        int capacity;
        int buckets;
        int threshold;
    } rows[] = { { 0, 8, 6 }, { 6, 8, 6 }, { 7, 16, 12 }, { 12, 16, 12 }, { 13, 32, 24 }, { 100, 256, 192 } };
    // The bucket count is the smallest power of two, at least 8, that is not below capacity /
    // 0.75, and the threshold is three quarters of it. Capacity 7 gives 9.3, so 16 buckets and
    // threshold 12; 13 gives 17.3, so 32; 100 gives 133.3, so 256 with threshold 192.
    for (const Row& row : rows) {
        data::MutableMap* map = NewMap(row.capacity);
        EXPECT_EQ(map->Table().BucketCount(), row.buckets) << row.capacity;
        EXPECT_EQ(map->Table().Threshold(), row.threshold) << row.capacity;
    }
    data::MutableMap* map = WithKeys(6, { 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ(map->Table().BucketCount(), 8);
    // The seventh entry finds the count at the threshold of 6, so the table doubles to 16 buckets
    // before inserting.
    map->Add(IKQNumber::Int(7), IKQNull::Null());
    EXPECT_EQ(map->Table().BucketCount(), 16);
    EXPECT_EQ(map->Table().Threshold(), 12);
    map->Clear();
    EXPECT_EQ(map->Count(), 0);
    // Clear empties the entries but keeps the grown table.
    EXPECT_EQ(map->Table().BucketCount(), 16);
}

// The table rules written out plainly (chains as vectors, head first): long
// mixed runs of adds, sets, replaces, removes and clears over colliding
// integer keys must leave the map with the same entries in the same order,
// whatever layout the table uses inside.
class RuleModel {
public:
    // Sizes the buckets the same way as the real map: capacity / 0.75 truncated, then doubling
    // from 8 until that is reached. Capacity 13 wants 17 and gets 32.
    explicit RuleModel(int capacity)
    {
        auto wanted = static_cast<long>(capacity / 0.75);
        std::size_t buckets = 8;
        while (static_cast<long>(buckets) < wanted)
            buckets <<= 1;
        m_chains.resize(buckets);
    }

    // Add leaves an existing value alone and Set overwrites it; both insert a missing key through
    // Store.
    void Add(int key, int value) { Store(key, value, false); }
    void Set(int key, int value) { Store(key, value, true); }
    // Replace changes only a key already present; it never inserts or grows.
    void Replace(int key, int value)
    {
        if (auto* entry = Find(key))
            entry->second = value;
    }
    // Keys are unique, so at most one entry matches; a missing key leaves the model unchanged.
    void Remove(int key)
    {
        auto& chain = m_chains[Bucket(key)];
        for (auto at = chain.begin(); at != chain.end(); ++at) {
            if (at->first == key) {
                chain.erase(at);
                --m_count;
                return;
            }
        }
    }
    // Clear keeps the bucket count, matching the real map, which keeps its table after Clear.
    void Clear()
    {
        for (auto& chain : m_chains)
            chain.clear();
        m_count = 0;
    }
    // Buckets are walked in ascending order and each chain from its head, the order the map's
    // iterators and ForEach must reproduce.
    std::vector<long long> Keys() const { return Column(true); }
    std::vector<long long> Values() const { return Column(false); }
    int Buckets() const { return static_cast<int>(m_chains.size()); }

private:
    using Chain = std::vector<std::pair<int, int>>;
    // Uses the map's own Spread so both sides agree on bucket indexes. Masking with buckets - 1
    // works because the count starts at 8 and only doubles. The optional count lets a rehash
    // target the new table before m_chains is replaced.
    std::size_t Bucket(int key, std::size_t buckets = 0) const
    {
        buckets = buckets ? buckets : m_chains.size();
        return impl::HashMap::Spread(IKQNumber::Int(key)->Hash()) & (buckets - 1);
    }
    std::pair<int, int>* Find(int key)
    {
        for (auto& entry : m_chains[Bucket(key)]) {
            if (entry.first == key)
                return &entry;
        }
        return nullptr;
    }
    // An existing key never triggers growth, only the optional overwrite. A new key first checks
    // growth against the count before it is added: with 8 buckets the limit is 6, so the seventh
    // new key doubles the table. Rehashing walks the old buckets in order and puts each entry at
    // the head of its new chain, which reverses entries that land together, as the 3 and -3 rows
    // expect.
    void Store(int key, int value, bool replaces)
    {
        if (auto* entry = Find(key)) {
            if (replaces)
                entry->second = value;
            return;
        }
        if (m_count >= static_cast<int>(static_cast<double>(m_chains.size()) * 0.75)) {
            std::vector<Chain> grown(2 * m_chains.size());
            for (const Chain& chain : m_chains) {
                for (const auto& entry : chain) {
                    Chain& target = grown[Bucket(entry.first, grown.size())];
                    target.insert(target.begin(), entry);
                }
            }
            m_chains = std::move(grown);
        }
        Chain& chain = m_chains[Bucket(key)];
        // New entries go to the head, so when two keys share a bucket the newer one iterates
        // first.
        chain.insert(chain.begin(), { key, value });
        ++m_count;
    }
    std::vector<long long> Column(bool keys) const
    {
        std::vector<long long> column;
        for (const Chain& chain : m_chains) {
            for (const auto& entry : chain)
                column.push_back(keys ? entry.first : entry.second);
        }
        return column;
    }

    std::vector<Chain> m_chains;
    int m_count = 0;
};

TEST_F(MapTest, MixedChangesFollowTheTableRules)
{
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run replays the same steps; the
    // higher bits from seed >> 16 feed the modulo.
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    // The capacities include 0 and small values that start at 8 buckets, plus 7 and 13, which
    // start at 16 and 32.
    for (int capacity : { 0, 1, 4, 6, 7, 13 }) {
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", run " << run);
            base::AutoReleasePoolScope pool;
            Ref<IKQMutableMap> map = AdoptRef(IKQMutableMap::Create(capacity));
            auto* table = static_cast<data::MutableMap*>(map.Get());
            RuleModel model(capacity);
            for (int step = 0; step < 60; ++step) {
                // Keys from a small range, signs included: 3 and -3 share
                // every bucket.
                int key = static_cast<int>(next(25)) - 12;
                // Each value is the step number, so the value column shows which write last
                // reached a key.
                int value = step;
                // Out of 20 outcomes, 1 clears, 4 remove, 2 replace, 5 set and the remaining 8
                // add. The map therefore mostly grows, and now and then shrinks or empties.
                switch (next(20)) {
                case 0:
                    map->Clear();
                    model.Clear();
                    break;
                case 1: case 2: case 3: case 4:
                    map->Remove(IKQNumber::Int(key));
                    model.Remove(key);
                    break;
                case 5: case 6:
                    map->Replace(IKQNumber::Int(key), IKQNumber::Int(value));
                    model.Replace(key, value);
                    break;
                case 7: case 8: case 9: case 10: case 11:
                    map->Set(IKQNumber::Int(key), IKQNumber::Int(value));
                    model.Set(key, value);
                    break;
                default:
                    map->Add(IKQNumber::Int(key), IKQNumber::Int(value));
                    model.Add(key, value);
                    break;
                }
                // After every step the keys, values, count and bucket count must match the model
                // exactly. Any difference in chain order or in the timing of growth therefore
                // fails at the step that caused it.
                ASSERT_EQ(Numbers(map->KeyIterator()), model.Keys()) << "step " << step;
                ASSERT_EQ(Numbers(map->ValueIterator()), model.Values()) << "step " << step;
                ASSERT_EQ(map->Count(), static_cast<int32_t>(model.Keys().size()));
                ASSERT_EQ(table->Table().BucketCount(), model.Buckets());
                std::vector<long long> walked;
                // The table's own ForEach must walk entries in the same order as the iterators.
                table->Table().ForEach([&](const impl::HashMap::Entry& entry) {
                    walked.push_back(dynamic_cast<IKQNumber*>(entry.key)->LongValue());
                });
                ASSERT_EQ(walked, model.Keys());
                std::vector<long long> keys = model.Keys();
                // Every key in -12..12 is probed. Get returns non-null exactly for present keys
                // because no stored value here is null.
                for (int probe = -12; probe <= 12; ++probe) {
                    bool present = std::count(keys.begin(), keys.end(), probe) > 0;
                    ASSERT_EQ(map->ContainsKey(IKQNumber::Int(probe)), present) << probe;
                    ASSERT_EQ(map->Get(IKQNumber::Int(probe)) != nullptr, present) << probe;
                }
            }
        }
    }
}

TEST_F(MapTest, AddKeepsSetReplacesReplaceOnlyWhenPresent)
{
    IKQMutableMap* map = IKQMutableMap::Map();
    // The chained Add on an existing key keeps the first value, 1.
    map->Add(KQSTR("a"), IKQNumber::Int(1))->Add(KQSTR("a"), IKQNumber::Int(2));
    EXPECT_EQ(map->Get(KQSTR("a"))->Equals(IKQNumber::Int(1)), true);
    map->Set(KQSTR("a"), IKQNumber::Int(3));
    EXPECT_TRUE(map->Get(KQSTR("a"))->Equals(IKQNumber::Int(3)));
    // Replace on a missing key adds nothing, so the count stays 1.
    map->Replace(KQSTR("b"), IKQNumber::Int(4));
    EXPECT_EQ(map->Get(KQSTR("b")), nullptr);
    EXPECT_EQ(map->Count(), 1);
    map->Replace(KQSTR("a"), IKQNumber::Int(5));
    EXPECT_TRUE(map->Get(KQSTR("a"))->Equals(IKQNumber::Int(5)));
    // Removing a missing key does nothing and still returns the map for chaining.
    map->Remove(KQSTR("a"))->Remove(KQSTR("zz"));
    EXPECT_EQ(map->Count(), 0);
    EXPECT_FALSE(map->ContainsKey(KQSTR("a")));
}

TEST_F(MapTest, ImmutableMapFromRepeatedKeysKeepsTheFirstValue)
{
    IKQType* keys[] = { KQSTR("a"), KQSTR("a"), KQSTR("b") };
    IKQType* values[] = { IKQNumber::Int(1), IKQNumber::Int(2), IKQNumber::Int(3) };
    // The repeated "a" keeps its first value, so three pairs give two entries.
    IKQMap* map = IKQMap::Map(keys, values, 3);
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(map->Get(KQSTR("a"))->Equals(IKQNumber::Int(1)));
    IKQType* withNull[] = { KQSTR("a"), nullptr };
    // Construction from arrays rejects a null value as well as a null key, unlike a mutable map's
    // Set.
    EXPECT_THROW(IKQMap::Create(keys, withNull, 2), base::KQNullPtr);
    EXPECT_THROW(IKQMap::Create(withNull, values, 2), base::KQNullPtr);
}

TEST_F(MapTest, MapWithArgsStopsAtTheFirstNull)
{
    // Arguments are read as key/value pairs up to the first null, whether the null sits in a key
    // slot or a value slot.
    IKQMap* map = IKQMap::MapWithArgs(KQSTR("a"), IKQNumber::Int(1), KQSTR("b"), IKQNumber::Int(2), nullptr);
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(map->Get(KQSTR("b"))->Equals(IKQNumber::Int(2)));
    // A null in a value slot also ends the list and drops that key: this call stores nothing, and
    // the last call stores only a.
    EXPECT_EQ(IKQMap::MapWithArgs(KQSTR("a"), nullptr, KQSTR("b"), IKQNumber::Int(2), nullptr)->Count(), 0);
    EXPECT_EQ(IKQMap::MapWithArgs(static_cast<IKQType*>(nullptr), IKQNumber::Int(2))->Count(), 0);
    EXPECT_EQ(IKQMap::MapWithArgs(KQSTR("a"), IKQNumber::Int(1), KQSTR("b"), nullptr)->Count(), 1);
}

TEST_F(MapTest, MutableKeysAreStoredAsCopies)
{
    IKQMutableString* key = IKQMutableString::String();
    key->Append(KQSTR("abc"));
    IKQMutableMap* map = IKQMutableMap::Map();
    // Set stores a copy of the mutable key. The later append therefore changes neither the stored
    // key nor the lookup of "abc".
    map->Set(key, IKQNumber::Int(1));
    key->Append(KQSTR("def"));
    EXPECT_TRUE(map->Get(KQSTR("abc"))->Equals(IKQNumber::Int(1)));
    EXPECT_EQ(map->Get(KQSTR("abcdef")), nullptr);
    // The stored key is a different object, and it is not mutable.
    IKQType* stored = map->KeyIterator()->Next();
    EXPECT_NE(stored, key);
    EXPECT_EQ(dynamic_cast<IKQMutableString*>(stored), nullptr);
    // Immutable keys are shared, not copied.
    IKQString* immutable = IKQString::UTF8String("shared");
    // An immutable key is stored as the same object, which the identity comparison below finds.
    map->Set(immutable, IKQNull::Null());
    IKQIterator* keys = map->KeyIterator();
    bool found = false;
    while (keys->HasNext()) {
        if (keys->Next() == immutable)
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(MapTest, EntriesOwnTheirKeysAndValues)
{
    {
        Ref<kqtest::Tracked> key = AdoptRef(new kqtest::Tracked(1));
        Ref<kqtest::Tracked> value = AdoptRef(new kqtest::Tracked(2));
        Ref<kqtest::Tracked> other = AdoptRef(new kqtest::Tracked(3));
        Ref<IKQMutableMap> map = AdoptRef(IKQMutableMap::Create(0));
        map->Set(key.Get(), value.Get());
        // Set retains the key and the value once each, on top of the Refs' own retains.
        EXPECT_EQ(key->RetainCount(), 2);
        EXPECT_EQ(value->RetainCount(), 2);
        map->Set(key.Get(), other.Get());
        // Overwriting releases the old value, which drops back to its Ref's single retain.
        EXPECT_EQ(value->RetainCount(), 1);
        // Storing the value that is already there keeps it alive.
        kqtest::Tracked* raw = other.Get();
        other.Reset();
        map->Set(key.Get(), raw);
        // Only the map holds raw now, and its count of 1 shows that Set kept one retain rather
        // than dropping it to zero.
        EXPECT_EQ(raw->RetainCount(), 1);
        EXPECT_EQ(kqtest::Tracked::Live(), 3);
        // Remove releases both the key and raw. Raw is freed, so only key and value stay alive,
        // through their Refs.
        map->Remove(key.Get());
        EXPECT_EQ(key->RetainCount(), 1);
        EXPECT_EQ(kqtest::Tracked::Live(), 2);
    }
    EXPECT_EQ(kqtest::Tracked::Live(), 0);
}

TEST_F(MapTest, NullValuesAreAllowedAndCountForEquality)
{
    IKQMutableMap* a = IKQMutableMap::Map();
    // The null value is stored, so ContainsKey is true while Get returns null. Get alone cannot
    // tell a null value from a missing key.
    a->Set(KQSTR("k"), nullptr);
    EXPECT_TRUE(a->ContainsKey(KQSTR("k")));
    EXPECT_EQ(a->Get(KQSTR("k")), nullptr);
    IKQMutableMap* b = IKQMutableMap::Map();
    b->Set(KQSTR("other"), nullptr);
    // Equality compares keys even when both values are null.
    EXPECT_FALSE(a->Equals(b));
    IKQMutableMap* c = IKQMutableMap::Map();
    c->Set(KQSTR("k"), nullptr);
    EXPECT_TRUE(a->Equals(c));
    EXPECT_THROW(a->Set(nullptr, KQSTR("v")), base::KQNullPtr);
    EXPECT_THROW(a->Get(nullptr), base::KQNullPtr);
}

TEST_F(MapTest, EqualityHashContainsValueAndCopies)
{
    IKQMutableMap* map = IKQMutableMap::Map();
    map->Set(KQSTR("a"), IKQNumber::Int(1))->Set(KQSTR("b"), KQSTR("two"));
    Ref<IKQMap> copy = AdoptRef(map->Copy());
    EXPECT_NE(dynamic_cast<data::Map*>(copy.Get()), nullptr);
    EXPECT_TRUE(copy->Equals(map));
    EXPECT_TRUE(map->Equals(copy.Get()));
    // The two-entry map hashes to 2.
    EXPECT_EQ(copy->Hash(), 2u);
    Ref<IKQMap> shared = AdoptRef(copy->Copy());
    EXPECT_EQ(shared.Get(), copy.Get());
    // A Double 1.0 equals the Int 1 it replaces, so the maps stay equal until the 9 is stored.
    map->Set(KQSTR("a"), IKQNumber::Double(1.0));
    EXPECT_TRUE(copy->Equals(map));
    map->Set(KQSTR("a"), IKQNumber::Int(9));
    EXPECT_FALSE(copy->Equals(map));
    EXPECT_TRUE(copy->ContainsValue(IKQString::UTF8String("two")));
    EXPECT_FALSE(copy->ContainsValue(IKQNumber::Int(9)));
    // MutableMap on the immutable copy returns a separate mutable map, so adding to it leaves the
    // copy at two entries.
    IKQMutableMap* again = copy->MutableMap();
    again->Set(KQSTR("c"), IKQNull::Null());
    EXPECT_EQ(copy->Count(), 2);
    EXPECT_EQ(again->Count(), 3);
    EXPECT_FALSE(map->Equals(KQSTR("a")));
}

TEST_F(MapTest, IteratorsEndWithAnError)
{
    // The entry iterator yields key/value pairs. An empty map's key iterator throws on the first
    // Next.
    IKQMap::Iterator* entries = IKQMap::MapWithArgs(KQSTR("a"), KQSTR("b"), nullptr)->EntryIterator();
    IKQMap::Pair pair = entries->Next();
    EXPECT_EQ(kqtest::Text(dynamic_cast<IKQString*>(pair.key)), "a");
    EXPECT_EQ(kqtest::Text(dynamic_cast<IKQString*>(pair.value)), "b");
    EXPECT_FALSE(entries->HasNext());
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { entries->Next(); }), "Iterator at end");
    IKQIterator* keys = IKQMutableMap::Map()->KeyIterator();
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { keys->Next(); }), "Iterator at end");
}

TEST_F(MapTest, Description)
{
    IKQMutableMap* map = IKQMutableMap::Map();
    map->Set(KQSTR("a"), IKQNumber::Int(1))->Set(KQSTR("b"), KQSTR("x"));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "<kqfoundation::data::MutableMap %p>", static_cast<void*>(map));
    // Pairs print as key = value on tab-indented lines after the class name and address.
    EXPECT_EQ(kqtest::Describe(map), std::string(prefix) + " { count = 2, pairs = (\n\ta = 1\n\tb = x\n) }");
}

TEST_F(MapTest, NegativeCapacityIsRejected)
{
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([] { IKQMutableMap::Create(-1); }), "size < 0");
}

}
