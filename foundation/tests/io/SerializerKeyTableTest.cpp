// Map keys through the process-wide key table: which keys are shared, that
// keys alike in hash or bytes stay apart, that threads adding the same new
// key at once end up with one string, and that a full table hands out
// ordinary strings that read back just as well.

#include "SerializerTestSupport.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <kqfoundation/data/IKQMutableMap.h>

#include "../../src/io/SharedKeys.h"

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

// A one-entry map of `key` (UTF-8) to `value`, as the wire has it.
std::string MapWire(const std::string& key, int32_t value)
{
    auto word = [](uint32_t word) {
        std::string bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>(word >> shift);
        return bytes;
    };
    std::string padded = key;
    padded.append((4 - key.size() % 4) % 4, '\0');
    return word(io::IKQSerializer::kMap) + word(1) + word(io::IKQSerializer::kString)
           + word(static_cast<uint32_t>(key.size())) + padded + word(io::IKQSerializer::kInt32)
           + word(static_cast<uint32_t>(value));
}

// The one key of a decoded one-entry map, checked to map to `value`.
IKQString* KeyOf(IKQType* decoded, int32_t value)
{
    auto* map = dynamic_cast<IKQMap*>(decoded);
    if (!map || map->Count() != 1)
        return nullptr;
    IKQMap::Pair pair = map->EntryIterator()->Next();
    auto* number = dynamic_cast<IKQNumber*>(pair.value);
    if (!number || number->IntValue() != value)
        return nullptr;
    return dynamic_cast<IKQString*>(pair.key);
}

class SerializerKeyTableTest : public kqtest::PoolTest { };

struct KeyCase {
    std::string key;
    bool shared;
};

TEST_F(SerializerKeyTableTest, ShortAsciiKeysAreSharedOthersAreOrdinaryStrings)
{
    const std::vector<KeyCase> cases = {
        { "k", true },
        { "ab", true },
        { "abc", true },
        { "key4", true },
        { "seven.7", true },
        { "eight..8", true },
        { "nine....9", true },
        { "table.key.sixteen", true },
        { std::string(31, 'x'), true },
        { std::string(32, 'y'), true },
        { std::string(33, 'z'), false }, // too long for the table
        { "cl\xC3\xA9", false }, // not ASCII
        { std::string(20, 'a') + "\xE2\x82\xAC", false },
        { "", false },
        { std::string("nul\0key", 7), true },
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const KeyCase& item = cases[index];
        SCOPED_TRACE(index);
        auto value = static_cast<int32_t>(index);
        // Two serializers of their own, each with a cold cache of its own.
        IKQString* first = KeyOf(kqtest::Decode(MapWire(item.key, value)), value);
        IKQString* second = KeyOf(kqtest::Decode(MapWire(item.key, value)), value);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        IKQString* expected = IKQString::UTF8String(item.key.data(), item.key.size());
        EXPECT_TRUE(first->Equals(expected)) << kqtest::Text(first);
        EXPECT_TRUE(second->Equals(expected)) << kqtest::Text(second);
        EXPECT_EQ(first->Hash(), expected->Hash());
        EXPECT_EQ(first->IsImmortal(), item.shared);
        EXPECT_EQ(first == second, item.shared);
        // Shared keys write the same bytes they were read from.
        IKQMutableMap* again = IKQMutableMap::Map(1);
        again->Set(first, IKQNumber::Int(value));
        EXPECT_EQ(kqtest::Encode(again), MapWire(item.key, value));
    }
}

TEST_F(SerializerKeyTableTest, KeysAlikeInHashOrBytesStayApart)
{
    // Same length and the same first and last 8 bytes (the same hash), one
    // byte apart, a prefix of another, and the same text in other case.
    const std::vector<std::string> keys = {
        "prefix01_a_suffix01", "prefix01_b_suffix01", "prefix01_c_suffix01",
        "appid", "appie", "bppid", "app", "appid.", "APPID",
        std::string(32, 'q'), std::string(31, 'q') + "r", "r" + std::string(31, 'q'),
    };
    IKQMutableMap* map = IKQMutableMap::Map(static_cast<int32_t>(keys.size()));
    for (std::size_t index = 0; index < keys.size(); ++index)
        map->Set(IKQString::UTF8String(keys[index].c_str()), IKQNumber::Int(static_cast<int32_t>(index)));
    for (int round = 0; round < 3; ++round) {
        auto* decoded = dynamic_cast<IKQMap*>(kqtest::Decode(kqtest::Encode(map)));
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(decoded->Count(), static_cast<int32_t>(keys.size()));
        for (std::size_t index = 0; index < keys.size(); ++index) {
            SCOPED_TRACE(keys[index]);
            auto* number = dynamic_cast<IKQNumber*>(decoded->Get(IKQString::UTF8String(keys[index].c_str())));
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->IntValue(), static_cast<int32_t>(index));
        }
    }
}

TEST_F(SerializerKeyTableTest, ThreadsAddingTheSameNewKeysGetOneStringEach)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 24;
    std::vector<std::string> wires;
    for (int index = 0; index < kKeys; ++index)
        wires.push_back(MapWire("race." + std::to_string(index) + ".key", index));
    std::vector<std::vector<IKQString*>> seen(kThreads, std::vector<IKQString*>(kKeys));
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            base::AutoReleasePoolScope pool;
            // Each thread goes through the keys in its own order.
            for (int step = 0; step < kKeys; ++step) {
                int index = (step + thread * 7) % kKeys;
                if (thread % 2)
                    index = kKeys - 1 - index;
                // Shared keys outlive the pool; anything else would be caught below.
                seen[thread][index] = KeyOf(kqtest::Decode(wires[index]), index);
                if (seen[thread][index] && !seen[thread][index]->IsImmortal())
                    seen[thread][index] = nullptr;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int index = 0; index < kKeys; ++index) {
        SCOPED_TRACE(index);
        ASSERT_NE(seen[0][index], nullptr);
        EXPECT_EQ(kqtest::Text(seen[0][index]), "race." + std::to_string(index) + ".key");
        for (int thread = 1; thread < kThreads; ++thread)
            EXPECT_EQ(seen[thread][index], seen[0][index]);
    }
}

TEST_F(SerializerKeyTableTest, LiteralsWriteTheirUTF8FormWhetherAsciiOrNot)
{
    // A literal's byte above 0x7F stands for U+0080..U+00FF: two bytes in UTF-8.
    struct LiteralCase {
        const char* text;
        std::string utf8;
    };
    const std::vector<LiteralCase> cases = {
        { "", "" },
        { "appid", "appid" },
        { "extension.identifier.long", "extension.identifier.long" },
        { "caf\xE9", "caf\xC3\xA9" },
        { "\xFF", "\xC3\xBF" },
        { "0123456789abcdef\x80tail", "0123456789abcdef\xC2\x80tail" },
    };
    for (const LiteralCase& item : cases) {
        SCOPED_TRACE(item.utf8);
        IKQMutableMap* map = IKQMutableMap::Map(1);
        map->Set(KQStringLiteral(item.text), IKQNumber::Int(5));
        EXPECT_EQ(kqtest::Encode(map), MapWire(item.utf8, 5));
    }
}

using SerializerKeyTableDeathTest = SerializerKeyTableTest;

// Filling the table changes it for the rest of the process, so this runs in
// a child of its own. The child's exit code says which check failed.
TEST_F(SerializerKeyTableDeathTest, AFullTableStopsGrowingAndKeysStillReadBack)
{
    EXPECT_EXIT(
        {
            base::AutoReleasePoolScope pool;
            IKQString* early = KeyOf(kqtest::Decode(MapWire("early.key", 1)), 1);
            if (!early || !early->IsImmortal())
                std::_Exit(2);
            // Maps of many distinct keys, well past the bound, in one stream.
            const int total = io::SharedKeys::kMaxKeys + 300;
            IKQMutableMap* map = IKQMutableMap::Map(total);
            for (int index = 0; index < total; ++index)
                map->Set(IKQString::UTF8String(("filler." + std::to_string(index)).c_str()), IKQNumber::Int(index));
            for (int round = 0; round < 2; ++round) {
                auto* decoded = dynamic_cast<IKQMap*>(kqtest::Decode(kqtest::Encode(map)));
                if (!decoded || decoded->Count() != total)
                    std::_Exit(3);
                for (int index = 0; index < total; ++index) {
                    auto* number = dynamic_cast<IKQNumber*>(
                        decoded->Get(IKQString::UTF8String(("filler." + std::to_string(index)).c_str())));
                    if (!number || number->IntValue() != index)
                        std::_Exit(4);
                }
            }
            if (io::SharedKeys::Count() != io::SharedKeys::kMaxKeys)
                std::_Exit(5);
            // New keys now are ordinary strings; known ones are still shared.
            IKQString* late = KeyOf(kqtest::Decode(MapWire("late.key", 7)), 7);
            if (!late || late->IsImmortal() || kqtest::Text(late) != "late.key")
                std::_Exit(6);
            if (KeyOf(kqtest::Decode(MapWire("early.key", 1)), 1) != early)
                std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}
