/*
 * Builds random value trees from fixed seeds and checks two things: encoding and decoding give
 * back an equal tree, and after two passes the very same bytes. TreeMaker draws every choice from
 * one Mersenne Twister, so each seed yields the same tree and a failure can be replayed by its
 * seed. A second case shows that a map whose keys share no bucket keeps its bytes after a single
 * pass.
 */
#include "SerializerTestSupport.h"

#include <bit>
#include <random>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/util/IKQDate.h>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

// Random value trees. Maps are made the way the reader makes them: a table
// sized for the number of distinct keys, filled with Add.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : m_random(seed) { }

    IKQType* Value(int depth)
    {
        // Below depth 4, twelve kinds are drawn, with lists at 9 and 10 and maps at 11. From depth
        // 4 on only the nine scalar kinds are drawn, which ends the tree's growth.
        int kinds = depth < 4 ? 12 : 9;
        switch (Below(kinds)) {
        case 0: return IKQNull::Null();
        case 1: return IKQBool::Bool(Below(2) == 1);
        case 2: return IKQNumber::Int(static_cast<int32_t>(m_random()));
        case 3: return IKQNumber::Long(static_cast<int64_t>(Wide()));
        case 4: return IKQNumber::Double(RandomDouble());
        case 5: return Text();
        case 6: return Block();
        // Wide() mod 4e12 minus 2e12 gives a whole number from -2e12 up to just under 2e12.
        // Dividing by 1000 leaves a value with three decimal places.
        case 7: return util::IKQDate::Date(static_cast<double>(static_cast<int64_t>(Wide() % 4000000000000ull) - 2000000000000) / 1000.0);
        // Small integers from -1 to 9.
        case 8: return IKQNumber::Int(Below(11) - 1);
        case 9:
        case 10: return List(depth + 1);
        default: return Map(depth + 1);
        }
    }

private:
    int Below(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
    uint64_t Wide() { return (uint64_t { m_random() } << 32) | m_random(); }

    double RandomDouble()
    {
        switch (Below(4)) {
        case 0: return std::bit_cast<double>(Wide()); // anything, NaN and subnormals included
        case 1: return Below(1000) / 8.0 - 60.0;
        case 2: return 1.0 / (Below(1000) + 1);
        // Gives 0, -1e300 or -2e300; all three are finite.
        default: return -1e300 * Below(3);
        }
    }

    IKQString* Text()
    {
        // One string in eight is long, 200 to 599 units; the rest have 0 to 11 units.
        int length = Below(8) == 0 ? 200 + Below(400) : Below(12);
        std::vector<unsigned short> units;
        for (int index = 0; index < length; ++index) {
            switch (Below(5)) {
            // Units are drawn from every UTF-8 length: 0x80–0x7FF take two bytes, 0x800–0xD7FF
            // take three, a high and low surrogate pair takes four, and printable ASCII 0x20–0x7E
            // takes one.
            case 0: units.push_back(static_cast<unsigned short>(0x80 + Below(0x780))); break;
            case 1: units.push_back(static_cast<unsigned short>(0x800 + Below(0xD000))); break;
            case 2:
                units.push_back(static_cast<unsigned short>(0xD800 + Below(0x400)));
                units.push_back(static_cast<unsigned short>(0xDC00 + Below(0x400)));
                break;
            default: units.push_back(static_cast<unsigned short>(0x20 + Below(0x5F))); break;
            }
        }
        return IKQString::String(units.data(), units.size());
    }

    IKQData* Block()
    {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(Below(40)));
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(m_random());
        return IKQData::Data(bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    IKQType* List(int depth)
    {
        IKQMutableList* list = IKQMutableList::List();
        for (int count = Below(6); count > 0; --count)
            list->Add(Value(depth));
        return list;
    }

    IKQType* Map(int depth)
    {
        IKQMutableMap* pairs = IKQMutableMap::Map();
        std::vector<std::pair<IKQType*, IKQType*>> order;
        for (int count = Below(24); count > 0; --count) {
            // A third of the keys are arbitrary values, including lists, maps or null. Keys
            // already present are skipped, so the count is of distinct keys.
            IKQType* key = Below(3) == 0 ? Value(depth) : Text();
            if (pairs->ContainsKey(key))
                continue;
            IKQType* value = Value(depth);
            pairs->Add(key, value);
            order.emplace_back(key, value);
        }
        // The map is rebuilt with exactly the distinct count, giving its table the size the reader
        // would choose.
        IKQMutableMap* map = IKQMutableMap::Map(static_cast<int32_t>(order.size()));
        for (auto [key, value] : order)
            map->Add(key, value);
        return map;
    }

    std::mt19937 m_random;
};

class SerializerRoundTripTest : public kqtest::PoolTest { };

TEST_F(SerializerRoundTripTest, RandomTreesSurviveEncodeAndDecode)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        base::AutoReleasePoolScope pool;
        IKQType* tree = TreeMaker(seed).Value(0);
        std::string first = kqtest::Encode(tree);
        IKQType* decoded = kqtest::Decode(first);
        // Equality is checked in both directions, so neither side's Equals can hide a difference.
        ASSERT_TRUE(tree->Equals(decoded)) << "seed " << seed;
        ASSERT_TRUE(decoded->Equals(tree)) << "seed " << seed;
        // Reading a map adds its entries in wire order, which turns each
        // bucket's chain around; a second pass turns it back, so the bytes
        // return exactly.
        std::string second = kqtest::Encode(decoded);
        // After one pass only the size must match, because map entries may come out in another
        // order.
        EXPECT_EQ(second.size(), first.size()) << "seed " << seed;
        std::string third = kqtest::Encode(kqtest::Decode(second));
        EXPECT_EQ(kqtest::Hex(third), kqtest::Hex(first)) << "seed " << seed;
    }
}

TEST_F(SerializerRoundTripTest, MapsWithoutSharedBucketsKeepTheirBytesAtOnce)
{
    // Keys 0…5 land in six different buckets of an 8-bucket table.
    IKQMutableMap* map = IKQMutableMap::Map(6);
    for (int key = 0; key < 6; ++key)
        map->Add(IKQNumber::Int(key), KQSTR("v"));
    std::string bytes = kqtest::Encode(map);
    // With no two keys in one bucket, a single pass already gives back the same bytes.
    EXPECT_EQ(kqtest::Encode(kqtest::Decode(bytes)), bytes);
}

}
