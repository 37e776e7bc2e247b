/*
 * Tests the ZV4 wire format value by value: each kind of value is written through the shared
 * Encode helper and compared with exact hex, and hex is read back through Decode and compared by
 * equality and by class name. Every item is a 4-byte big-endian type id followed by its payload;
 * strings and byte blocks give a length and then bytes padded with zeros to a 4-byte boundary.
 * Further tests cover the sharing of repeated map keys across maps, the exact messages for bad
 * input and for values that cannot be written, discarding of a failed value, flush timing, and
 * reading through tiny or absent buffers.
 */
#include "SerializerTestSupport.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableSet.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/util/IKQDate.h>

#include "ChannelTestSupport.h"

using namespace kqfoundation;
using namespace kqfoundation::data;
using namespace kqfoundation::io;
using kqtest::DecodeHex;
using kqtest::EncodeHex;
using kqtest::MessageOf;

namespace {

class SerializerWireTest : public kqtest::PoolTest {
protected:
    // Builds a string from literal 16-bit units, so rows can hold lone surrogates and non-ASCII
    // units that a UTF-8 literal cannot express.
    static IKQString* Units(std::initializer_list<unsigned short> units)
    {
        return IKQString::String(units.begin(), units.size());
    }
    // Adds the elements in the order given, which is the order they are written, and returns the
    // list as IKQType* so it fits the row tables.
    static IKQType* List(std::initializer_list<IKQType*> elements)
    {
        IKQMutableList* list = IKQMutableList::List();
        for (IKQType* element : elements)
            list->Add(element);
        return list;
    }
};

TEST_F(SerializerWireTest, EveryTypeIdWritesItsExactBytes)
{
    const unsigned char block[] = { 1, 2, 3 };
    // A mutable string must write the same bytes as an immutable one: type 4, length 3, "xyz" and
    // one pad byte.
    IKQMutableString* mutableText = IKQMutableString::String();
    mutableText->Append(KQSTR("xyz"));
    // Made through the class itself so the value stays a Double; the row shows it written under
    // type id 3 with all eight bytes zero, so the sign of zero is not kept.
    Ref<IKQNumber> negativeZero = AdoptRef<IKQNumber>(new data::Double(-0.0));
    struct Row {
        const char* what;
        IKQType* value;
        const char* bytes;
    } rows[] = {
        { "null", IKQNull::Null(), "00000000" },
        { "int 5", IKQNumber::Int(5), "00000001 00000005" },
        { "int -1", IKQNumber::Int(-1), "00000001 ffffffff" },
        { "int max", IKQNumber::Int(INT32_MAX), "00000001 7fffffff" },
        { "int min", IKQNumber::Int(INT32_MIN), "00000001 80000000" },
        { "long in 32 bits", IKQNumber::Long(1000), "00000001 000003e8" },
        { "true", IKQBool::True(), "00000002 00000001" },
        { "false", IKQBool::False(), "00000002 00000000" },
        { "double 1.5", IKQNumber::Double(1.5), "00000003 3ff80000 00000000" },
        { "double -2", IKQNumber::Double(-2.0), "00000003 c0000000 00000000" },
        { "double 0.1", IKQNumber::Double(0.1), "00000003 3fb99999 9999999a" },
        { "double max", IKQNumber::Double(std::numeric_limits<double>::max()), "00000003 7fefffff ffffffff" },
        { "double subnormal", IKQNumber::Double(std::numeric_limits<double>::denorm_min()), "00000003 00000000 00000001" },
        { "double infinity", IKQNumber::Double(-HUGE_VAL), "00000003 fff00000 00000000" },
        { "double NaN", IKQNumber::Double(std::numeric_limits<double>::quiet_NaN()), "00000003 7ff80000 00000000" },
        { "double -0", negativeZero.Get(), "00000003 00000000 00000000" },
        { "double 0 is the integer 0", IKQNumber::Double(0.0), "00000001 00000000" },
        { "string abc", KQSTR("abc"), "00000004 00000003 61626300" },
        { "string abcd", IKQString::UTF8String("abcd"), "00000004 00000004 61626364" },
        { "empty string", IKQString::String(), "00000004 00000000" },
        { "mutable string", mutableText, "00000004 00000003 78797a00" },
        { "two-byte character", Units({ 0xE9 }), "00000004 00000002 c3a90000" },
        { "surrogate pair", Units({ 0xD83D, 0xDE00 }), "00000004 00000004 f09f9880" },
        { "unpaired surrogate", Units({ 0xD800 }), "00000004 00000003 eda08000" },
        { "byte block", IKQData::Data(block, 3), "00000005 00000003 01020300" },
        { "empty byte block", IKQData::Data(nullptr, 0), "00000005 00000000" },
        { "empty list", IKQMutableList::List(), "00000006 00000000" },
        { "list", List({ IKQNumber::Int(1), KQSTR("a") }), "00000006 00000002 00000001 00000001 00000004 00000001 61000000" },
        { "immutable list", IKQList::List(IKQMutableList::List()->Add(IKQBool::True())),
            "00000006 00000001 00000002 00000001" },
        { "map", IKQMap::MapWithArgs(KQSTR("a"), IKQNull::Null(), nullptr),
            "00000007 00000001 00000004 00000001 61000000 00000000" },
        { "empty map", IKQMutableMap::Map(), "00000007 00000000" },
        { "long 2^32", IKQNumber::Long(INT64_C(1) << 32), "00000008 00000001 00000000" },
        { "long below int", IKQNumber::Long(INT64_C(-2147483649)), "00000008 ffffffff 7fffffff" },
        { "long min", IKQNumber::Long(INT64_MIN), "00000008 80000000 00000000" },
        { "date 0.0625 s", util::IKQDate::Date(0.0625), "00000009 00000000 0000003f" },
        { "date -0.0625 s", util::IKQDate::Date(-0.0625), "00000009 ffffffff ffffffc1" },
        { "date 2001-09-09", util::IKQDate::Date(1000000000.0), "00000009 000000e8 d4a51000" },
    };
    // The rows also pin down the number rules: a long that fits in 32 bits writes as type 1, a
    // double of zero writes as the integer 0, and dates write as 64-bit milliseconds rounded away
    // from zero, so 0.0625 s gives 62.5 and then 63 (0x3f), and -0.0625 s gives -63 (0xffffffc1).
    for (const Row& row : rows)
        EXPECT_EQ(EncodeHex(row.value), row.bytes) << row.what;
}

TEST_F(SerializerWireTest, AnEventMapIsWrittenInBucketOrder)
{
    IKQMutableMap* event = IKQMutableMap::Map();
    event->Set(KQSTR("type"), KQSTR("t"));
    event->Set(KQSTR("scope"), IKQNumber::Int(0));
    event->Set(KQSTR("appid"), KQSTR("a"));
    event->Set(KQSTR("extensionid"), KQSTR("e"));
    event->Set(KQSTR("data"), KQSTR("<x/>"));
    event->Set(KQSTR("sessionid"), KQSTR("s"));
    // The expected order is the map's bucket order, not the order of the Set calls, so any change
    // to string hashing or bucket counts changes these bytes. Each key is padded on its own:
    // "appid" is 5 bytes plus 3 zeros, while "data" needs no padding.
    EXPECT_EQ(EncodeHex(event),
        "00000007 00000006 "
        "00000004 00000005 61707069 64000000 00000004 00000001 61000000 "                   // appid: a
        "00000004 0000000b 65787465 6e73696f 6e696400 00000004 00000001 65000000 "          // extensionid: e
        "00000004 00000004 64617461 00000004 00000004 3c782f3e "                            // data: <x/>
        "00000004 00000009 73657373 696f6e69 64000000 00000004 00000001 73000000 "          // sessionid: s
        "00000004 00000004 74797065 00000004 00000001 74000000 "                            // type: t
        "00000004 00000005 73636f70 65000000 00000001 00000000");                           // scope: 0
}

TEST_F(SerializerWireTest, LongStringsGoThroughTheHeap)
{
    // 299 two-byte characters and one more: 599 bytes, beyond the stack buffer.
    std::vector<unsigned short> units(300, 0xE9);
    // 299 units of U+00E9 take two bytes each, and 'z' takes one, so the UTF-8 form is 599 bytes.
    units[299] = 'z';
    std::string bytes = kqtest::Encode(IKQString::String(units.data(), units.size()));
    // 599 (0x257) bytes padded to 600, after the 8 bytes of type id and length.
    ASSERT_EQ(bytes.size(), 8u + 600u);
    EXPECT_EQ(kqtest::Hex(bytes.substr(0, 8)), "00000004 00000257");
    // The last four bytes are the final é (c3 a9), the 'z' (7a) and one pad byte.
    EXPECT_EQ(kqtest::Hex(bytes.substr(604, 4)), "c3a97a00");
    auto* back = dynamic_cast<IKQString*>(kqtest::Decode(bytes));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Length(), 300);
    EXPECT_EQ(back->Get(0), 0xE9);
    EXPECT_EQ(back->Get(299), 'z');
}

TEST_F(SerializerWireTest, SurrogatePairsStayWholeAnywhereInLongStrings)
{
    // A pair across the 64th unit, where block-wise conversions cut strings.
    std::vector<unsigned short> units(63, 'a');
    units.insert(units.end(), { 0xD83D, 0xDE00, 'b' });
    // 63 ASCII bytes, 4 for the pair and 1 for 'b' give 68 (0x44) bytes.
    std::string bytes = kqtest::Encode(IKQString::String(units.data(), units.size()));
    EXPECT_EQ(kqtest::Hex(bytes.substr(0, 8)), "00000004 00000044");
    // The 8 bytes from UTF-8 offset 60 are the last three 'a', the whole pair and 'b', so the pair
    // was not split into two 3-byte surrogate encodings.
    EXPECT_EQ(kqtest::Hex(bytes.substr(8 + 60, 8)), "616161f0 9f988062");
    EXPECT_EQ(kqtest::Hex(bytes.substr(8 + 63, 4)), "f09f9880");
}

TEST_F(SerializerWireTest, EveryTypeIdReadsBack)
{
    // Each row gives wire bytes, a value the result must equal, and the class the reader must
    // pick. The bytes after a string or data payload are padding; values like 99 or ff show their
    // contents are ignored.
    struct Row {
        const char* bytes;
        IKQType* expected;
        const char* className;
    } rows[] = {
        { "00000000", IKQNull::Null(), "kqfoundation::data::Nil" },
        { "00000001 fffffffe", IKQNumber::Int(-2), "kqfoundation::data::Int" },
        { "00000002 00000007", IKQBool::True(), "kqfoundation::data::Bool" },
        { "00000002 00000000", IKQBool::False(), "kqfoundation::data::Bool" },
        { "00000003 3ff80000 00000000", IKQNumber::Double(1.5), "kqfoundation::data::Double" },
        { "00000003 00000000 00000000", IKQNumber::Int(0), "kqfoundation::data::Int" },
        { "00000003 80000000 00000000", IKQNumber::Int(0), "kqfoundation::data::Int" },
        { "00000003 7ff00000 00000000", IKQNumber::Double(HUGE_VAL), "kqfoundation::data::Double" },
        // ASCII text keeps its bytes; other text is held in 16-bit units.
        { "00000004 00000003 61626399", KQSTR("abc"), "kqfoundation::data::Latin1String" },
        { "00000004 00000000", IKQString::String(), "kqfoundation::data::Latin1String" },
        { "00000004 00000002 c3a99999", IKQString::UTF8String("\xc3\xa9"), "kqfoundation::data::UTF16String" },
        { "00000005 00000002 0a0bffff", IKQData::Data("\x0a\x0b", 2), "kqfoundation::data::Data" },
        { "00000006 00000001 00000000", List({ IKQNull::Null() }), "kqfoundation::data::MutableList" },
        { "00000007 00000002 00000004 00000001 61000000 00000001 00000001 "
          "00000004 00000001 61000000 00000001 00000002",
            IKQMap::MapWithArgs(KQSTR("a"), IKQNumber::Int(1), nullptr), "kqfoundation::data::MutableMap" },
        { "00000008 00000001 00000000", IKQNumber::Long(INT64_C(1) << 32), "kqfoundation::data::Int" },
        { "00000008 00000000 00000005", IKQNumber::Int(5), "kqfoundation::data::Int" },
        { "00000009 ffffffff ffffffc1", util::IKQDate::Date(-0.063), "kqfoundation::util::Date" },
    };
    // The rows show the read rules: any nonzero bool word reads as true, a zero or negative-zero
    // double reads as Int 0, a type-8 long within 32 bits reads as Int, and -63 ms reads equal to
    // a date of -0.063 s.
    for (const Row& row : rows) {
        // The map row repeats key "a" with values 1 and 2, and the expected map holds 1 for it.
        IKQType* value = DecodeHex(row.bytes);
        EXPECT_TRUE(row.expected->Equals(value)) << row.bytes << " gave " << kqtest::Describe(value);
        EXPECT_EQ(kqtest::Text(value->ClassName()), row.className) << row.bytes;
    }
    // Small integers come from the cache.
    EXPECT_EQ(DecodeHex("00000001 00000009"), IKQNumber::Int(9));
}

TEST_F(SerializerWireTest, KeysReadAgainAreSharedAndNeverConfused)
{
    IKQMutableList* list = IKQMutableList::List();
    // 300 maps each hold the shared key "name" and a key "k<index>" unique to that map, so the
    // reader sees one key repeated in every map and many that never repeat.
    for (int index = 0; index < 300; ++index) {
        IKQMutableMap* map = IKQMutableMap::Map();
        map->Set(KQSTR("name"), IKQNumber::Int(index));
        char key[16];
        std::snprintf(key, sizeof key, "k%d", index);
        map->Set(IKQString::UTF8String(key), IKQNumber::Int(index));
        list->Add(map);
    }
    auto* decoded = dynamic_cast<IKQList*>(kqtest::Decode(kqtest::Encode(list)));
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(list->Equals(decoded));
    // Finds the decoded "name" key object itself, not just an equal one, so pointers can be
    // compared; nullptr if the map has no such key.
    auto nameKey = [&](int index) {
        IKQIterator* keys = dynamic_cast<IKQMap*>(decoded->Get(index))->KeyIterator();
        while (keys->HasNext()) {
            IKQType* key = keys->Next();
            if (key->Equals(KQSTR("name")))
                return key;
        }
        return static_cast<IKQType*>(nullptr);
    };
    // Both maps must hold the same key object, showing the reader reuses a key it has read before;
    // the next check keeps two missing keys from passing as equal.
    EXPECT_EQ(nameKey(0), nameKey(1));
    EXPECT_NE(nameKey(0), nullptr);
}

// Maps of one stream whose keys change from map to map at the same places:
// the same keys in another order, keys one byte apart or alike in hash taking
// each other's place, nested maps, and maps of more entries than positions
// are remembered. Every key reads back as itself.
TEST_F(SerializerWireTest, KeysChangingPlaceFromMapToMapReadBackAsThemselves)
{
    // Names that differ in one byte, in case, or only in the middle; 32 and 31+1 bytes of the same
    // length; a 33-byte name; and one with non-ASCII text.
    const std::vector<std::string> names = {
        "type", "scope", "appid", "appie", "bppid", "APPID", "app",
        "prefix01_a_suffix01", "prefix01_b_suffix01", std::string(32, 'q'), std::string(31, 'q') + "r",
        std::string(33, 'q'), "caf\xc3\xa9",
    };
    IKQMutableList* list = IKQMutableList::List();
    for (int index = 0; index < 120; ++index) {
        // Each map takes a different run of the names, rotated by the index.
        int count = 1 + index % 20;
        // Every third map is created with capacity zero and the rest with their count, so maps of
        // both sizes are written.
        IKQMutableMap* map = IKQMutableMap::Map(index % 3 == 0 ? 0 : count);
        for (int entry = 0; entry < count; ++entry) {
            // The stride 1 + index % 5 is 1..5, none sharing a factor with the 13 names, so the
            // first 13 entries pick 13 different names. For index 14: count 15, stride 5, starting
            // at names[1].
            std::string key = names[static_cast<std::size_t>((index + entry * (1 + index % 5)) % names.size())];
            // Entries from the 14th on repeat names, so the entry number is appended to keep keys
            // distinct within the map.
            if (entry >= static_cast<int>(names.size()))
                key += std::to_string(entry);
            map->Set(IKQString::UTF8String(key.c_str()), IKQNumber::Int(index * 100 + entry));
        }
        // Every seventh map nests an inner map under "inner", so key reading moves between nesting
        // levels in the middle of a map.
        if (index % 7 == 0) {
            IKQMutableMap* inner = IKQMutableMap::Map();
            inner->Set(IKQString::UTF8String(names[static_cast<std::size_t>(index) % names.size()].c_str()), IKQNull::Null());
            map->Set(KQSTR("inner"), inner);
        }
        list->Add(map);
    }
    auto* decoded = dynamic_cast<IKQList*>(kqtest::Decode(kqtest::Encode(list)));
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->Count(), list->Count());
    for (int32_t index = 0; index < list->Count(); ++index) {
        auto* original = dynamic_cast<IKQMap*>(list->Get(index));
        auto* read = dynamic_cast<IKQMap*>(decoded->Get(index));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Count(), original->Count()) << index;
        IKQMap::Iterator* entries = original->EntryIterator();
        while (entries->HasNext()) {
            IKQMap::Pair pair = entries->Next();
            // Looked up by the original key, so a key read back as another name either misses here
            // or yields another entry's value.
            IKQType* value = read->Get(pair.key);
            ASSERT_NE(value, nullptr) << index << " " << kqtest::Text(dynamic_cast<IKQString*>(pair.key));
            EXPECT_TRUE(value->Equals(pair.value)) << index;
        }
    }
}

TEST_F(SerializerWireTest, BadInputThrowsTheFixedErrors)
{
    struct Row {
        std::string message;
        const char* expected;
    } rows[] = {
        { MessageOf<base::KQException>([] { DecodeHex("0000000a"); }),
            "kqfoundation::IKQType* kqfoundation::io::Serializer::InternalDeserialize(): Unknown type id: 10" },
        { MessageOf<base::KQException>([] { DecodeHex("00000006 00000001 ffffffff"); }),
            "kqfoundation::IKQType* kqfoundation::io::Serializer::InternalDeserialize(): Unknown type id: -1" },
        { MessageOf<KQEndOfFile>([] { DecodeHex("00000006 00000002"); }), "<End Of File>" },
        { MessageOf<KQEndOfFile>([] { DecodeHex("00000004 00000003 6162"); }), "<End Of File>" },
        { MessageOf<KQEndOfFile>([] { DecodeHex(""); }), "<End Of File>" },
        { MessageOf<base::KQIllegalArgument>([] { DecodeHex("00000004 00000001 c3000000"); }), "decode failed" },
        { MessageOf<base::KQIllegalArgument>([] { DecodeHex("00000004 00000003 61e28200"); }), "decode failed" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.message, row.expected);
}

TEST_F(SerializerWireTest, UnknownKindsAndNullsCannotBeWritten)
{
    IKQMutableSet* set = IKQMutableSet::Set();
    set->Add(IKQNumber::Int(1));
    // The message embeds the set's own description, so the expected text is built from Describe
    // rather than written out.
    std::string setText = kqtest::Describe(set);
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { kqtest::Encode(set); }), "KQSerialize unknown Type: " + setText);
    // A null value, a null map value and a null channel passed to the factory each throw the
    // null-pointer exception with an empty message.
    EXPECT_EQ(MessageOf<base::KQNullPtr>([] { kqtest::Encode(nullptr); }), "");
    IKQMutableMap* withNullValue = IKQMutableMap::Map();
    withNullValue->Set(KQSTR("k"), nullptr);
    EXPECT_EQ(MessageOf<base::KQNullPtr>([&] { kqtest::Encode(withNullValue); }), "");
    EXPECT_EQ(MessageOf<base::KQNullPtr>([] { IKQSerializer::ZV4Serializer(nullptr, MemoryChannel::Channel()); }), "");
    EXPECT_EQ(MessageOf<base::KQNullPtr>([] { IKQSerializer::ZV4Serializer(MemoryChannel::Channel(), nullptr); }), "");
}

TEST_F(SerializerWireTest, AValueThatFailsLeavesNothingInTheBuffer)
{
    MemoryChannel* sink = MemoryChannel::Channel();
    // A 64-byte writer buffer, so nothing reaches the sink before the final Flush.
    IKQSerializer* serializer = IKQSerializer::ZV4Serializer(MemoryChannel::Channel(), IKQBufferedWriter::Writer(sink, 64));
    serializer->Serialize(IKQNumber::Int(1));
    // The list fails at its second element, after its id, count and first element were produced.
    EXPECT_THROW(serializer->Serialize(List({ IKQNumber::Int(2), IKQMutableSet::Set() })), base::KQIllegalArgument);
    serializer->Serialize(IKQNumber::Int(3))->Flush();
    // Only the two whole values arrive: the failed list's partial bytes were dropped from the
    // buffer.
    EXPECT_EQ(kqtest::Hex(sink->Bytes(), sink->Size()), "00000001 00000001 00000001 00000003");
}

TEST_F(SerializerWireTest, SeveralValuesFollowEachOtherAndNothingIsFlushedUntilAsked)
{
    Ref<kqtest::RecordingChannel> channel = AdoptRef(new kqtest::RecordingChannel());
    IKQSerializer* serializer
        = IKQSerializer::ZV4Serializer(MemoryChannel::Channel(), IKQBufferedWriter::Writer(channel.Get(), 1024));
    // Serialize returns the serializer, so calls chain, and both values wait in the 1024-byte
    // buffer.
    serializer->Serialize(KQSTR("a"))->Serialize(IKQBool::False());
    EXPECT_EQ(channel->Log(), kqtest::Log {});
    serializer->Flush();
    // One write of 20 bytes: "a" takes 12 (id, length, one byte padded to 4) and false takes 8;
    // then one flush.
    EXPECT_EQ(channel->Log(), (kqtest::Log { "write(20)", "flush" }));
    std::string bytes = channel->Written();
    MemoryChannel* source = MemoryChannel::Channel(bytes.data(), bytes.size());
    // Read straight from the channel with no buffered reader; values come back in the order
    // written, and a third read finds the end of input.
    IKQSerializer* reader = IKQSerializer::ZV4Serializer(source, MemoryChannel::Channel());
    EXPECT_TRUE(KQSTR("a")->Equals(reader->Deserialize()));
    EXPECT_EQ(reader->Deserialize(), IKQBool::False());
    EXPECT_THROW(reader->Deserialize(), KQEndOfFile);
}

TEST_F(SerializerWireTest, ReadsThroughTinyBuffersAndUnbufferedChannels)
{
    IKQMutableMap* map = IKQMutableMap::Map();
    // 700 units of text exceed every buffer size tried, so the string must be read across many
    // refills.
    std::vector<unsigned short> longText(700, 'q');
    map->Set(KQSTR("text"), IKQString::String(longText.data(), longText.size()));
    map->Set(KQSTR("list"), List({ IKQNumber::Double(2.5), util::IKQDate::Date(12.5) }));
    std::string bytes = kqtest::Encode(map);
    // Buffer size 0 is included, and decoding must still succeed.
    for (long size : { 0L, 1L, 3L, 7L, 64L })
        EXPECT_TRUE(map->Equals(kqtest::Decode(bytes, size))) << size;
    MemoryChannel* source = MemoryChannel::Channel(bytes.data(), bytes.size());
    // One channel serves as both input and output, with no buffer on either side.
    EXPECT_TRUE(map->Equals(IKQSerializer::ZV4Serializer(source, source)->Deserialize()));
}

}
