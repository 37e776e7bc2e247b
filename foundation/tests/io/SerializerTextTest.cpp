// Strings through the serializer and the UTF-8 conversion, where the ASCII
// fast paths take over from the code-point-at-a-time conversion: every case
// is checked byte for byte against a plain per-code-point oracle written
// here, at the edges of the 16-unit blocks, around non-ASCII units and
// surrogate pairs, with too little output room, and for malformed input.

#include "SerializerTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/MutableList.h>
#include <kqfoundation/impl/KQLiteral.h>
#include <kqfoundation/util/IKQEncoding.h>

using namespace kqfoundation;
using namespace kqfoundation::data;
using namespace kqfoundation::io;
using kqfoundation::util::IKQEncoding;

namespace {

using Units = std::vector<unsigned short>;
using Bytes = std::string;

// --- The oracle: one code point at a time ---

// Returns the units consumed; `written` gets the bytes. A null `out` measures.
std::size_t OracleEncode(const Units& units, unsigned char* out, std::size_t room, std::size_t& written)
{
    std::size_t consumed = 0;
    written = 0;
    while (consumed < units.size()) {
        uint32_t point = units[consumed];
        std::size_t take = 1;
        if (point >= 0xD800 && point <= 0xDBFF && consumed + 1 < units.size() && units[consumed + 1] >= 0xDC00
            && units[consumed + 1] <= 0xDFFF) {
            point = ((point - 0xD800) << 10) + (units[consumed + 1] - 0xDC00) + 0x10000;
            take = 2;
        }
        unsigned char bytes[4];
        std::size_t length;
        if (point < 0x80) {
            bytes[0] = static_cast<unsigned char>(point);
            length = 1;
        } else if (point < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (point >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            length = 2;
        } else if (point < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (point >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            length = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (point >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            length = 4;
        }
        if (out) {
            if (room - written < length)
                break;
            for (std::size_t index = 0; index < length; ++index)
                out[written + index] = bytes[index];
        }
        written += length;
        consumed += take;
    }
    return consumed;
}

Bytes OracleUTF8(const Units& units)
{
    std::size_t size = 0;
    OracleEncode(units, nullptr, 0, size);
    Bytes bytes(size, '\0');
    OracleEncode(units, reinterpret_cast<unsigned char*>(bytes.data()), size, size);
    return bytes;
}

// The lenient decoding: a lead byte says how many bytes follow, which are
// taken as they are unless one is not a continuation byte (then the bytes
// before it are one U+FFFD); 5- and 6-byte forms and values beyond U+10FFFF
// become U+FFFD. Returns the bytes consumed, short of a sequence that is cut off or
// that does not fit.
std::size_t OracleDecode(const Bytes& text, unsigned short* out, std::size_t room, std::size_t& written)
{
    static const uint32_t kOffsets[6] = { 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080 };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t consumed = 0;
    written = 0;
    while (consumed < text.size()) {
        unsigned char lead = bytes[consumed];
        std::size_t trailing = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
        // A byte that cannot continue the sequence ends it as one U+FFFD.
        std::size_t valid = 0;
        while (valid < trailing && consumed + 1 + valid < text.size() && (bytes[consumed + 1 + valid] & 0xC0) == 0x80)
            ++valid;
        if (valid < trailing && consumed + 1 + valid < text.size()) {
            if (out) {
                if (room - written < 1)
                    break;
                out[written] = 0xFFFD;
            }
            ++written;
            consumed += valid + 1;
            continue;
        }
        if (text.size() - consumed < trailing + 1)
            break;
        uint32_t point = 0;
        for (std::size_t index = 0; index <= trailing; ++index)
            point = (point << 6) + bytes[consumed + index];
        point -= kOffsets[trailing];
        bool replaced = trailing >= 4 || point >= 0x110000;
        std::size_t units = !replaced && point >= 0x10000 ? 2 : 1;
        if (out) {
            if (room - written < units)
                break;
            if (replaced) {
                out[written] = 0xFFFD;
            } else if (units == 2) {
                out[written] = static_cast<unsigned short>(0xD800 + ((point - 0x10000) >> 10));
                out[written + 1] = static_cast<unsigned short>(0xDC00 + ((point - 0x10000) & 0x3FF));
            } else {
                out[written] = static_cast<unsigned short>(point);
            }
        }
        written += units;
        consumed += trailing + 1;
    }
    return consumed;
}

// --- Cases ---

Units Ascii(std::size_t count, char first = 'a')
{
    Units units;
    for (std::size_t index = 0; index < count; ++index)
        units.push_back(static_cast<unsigned short>(first + index % 26));
    return units;
}

Units Join(std::initializer_list<Units> parts)
{
    Units units;
    for (const Units& part : parts)
        units.insert(units.end(), part.begin(), part.end());
    return units;
}

// ASCII runs around the block size, with one kind of non-ASCII text placed
// before, inside and after them.
std::vector<Units> TextCases()
{
    const Units kOthers[] = {
        { 0x0080 }, // Smallest two-byte unit.
        { 0x00E9 },
        { 0x07FF }, // Largest two-byte unit.
        { 0x0800 }, // Smallest three-byte unit.
        { 0x20AC },
        { 0xFFFF },
        { 0xD83D, 0xDE00 }, // A surrogate pair.
        { 0xD800 }, // A lone high surrogate.
        { 0xDC00 }, // A lone low surrogate.
        { 0xDBFF, 'x' }, // A high surrogate followed by ASCII.
        { 0x007F }, // Largest ASCII unit.
        { 0x0000 },
    };
    const std::size_t kRuns[] = { 0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 100 };
    std::vector<Units> cases;
    for (std::size_t run : kRuns)
        cases.push_back(Ascii(run));
    for (const Units& other : kOthers) {
        for (std::size_t run : kRuns) {
            cases.push_back(Join({ other, Ascii(run) }));
            cases.push_back(Join({ Ascii(run), other }));
            cases.push_back(Join({ Ascii(run), other, Ascii(run, 'A') }));
        }
        // Across the end of the first block at every offset nearby.
        for (std::size_t run = 12; run <= 20; ++run)
            cases.push_back(Join({ Ascii(run), other, Ascii(40 - run), other }));
    }
    // Beyond the serializer's 512-byte stack buffer, ASCII and not.
    cases.push_back(Ascii(600));
    cases.push_back(Join({ Ascii(300), { 0x20AC }, Ascii(300) }));
    cases.push_back(Join({ Ascii(511), { 0xD83D, 0xDE00 } }));
    return cases;
}

std::string Word(uint32_t word)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(word >> shift);
    return bytes;
}

// The wire form of a string whose UTF-8 form is `utf8`.
Bytes StringWire(const Bytes& utf8)
{
    Bytes wire = Word(IKQSerializer::kString) + Word(static_cast<uint32_t>(utf8.size())) + utf8;
    wire.append((4 - utf8.size() % 4) % 4, '\0');
    return wire;
}

Units UnitsOf(IKQType* value)
{
    auto* string = dynamic_cast<IKQString*>(value);
    if (!string)
        return { 0xFFFF, 0xFFFF, 0xFFFF }; // Never a case: compares unequal.
    Units units(static_cast<std::size_t>(string->Length()));
    if (!units.empty())
        string->Get(units.data(), util::KQRange(0, string->Length()));
    return units;
}

class SerializerTextTest : public kqtest::PoolTest { };

TEST_F(SerializerTextTest, StringsWriteTheOracleBytesAndReadBackWhole)
{
    for (const Units& units : TextCases()) {
        Bytes expected = StringWire(OracleUTF8(units));
        IKQString* plain = IKQString::String(units.data(), units.size());
        IKQMutableString* growable = IKQMutableString::String();
        growable->Append(plain);
        SCOPED_TRACE(kqtest::Hex(expected).substr(0, 120));
        EXPECT_EQ(kqtest::Encode(plain), expected);
        EXPECT_EQ(kqtest::Encode(growable), expected);
        // Decoded from the buffer, and in pieces through a reader smaller than the string.
        EXPECT_EQ(UnitsOf(kqtest::Decode(expected)), units);
        EXPECT_EQ(UnitsOf(kqtest::Decode(expected, 16)), units);
    }
}

TEST_F(SerializerTextTest, EightBitStringsWriteTheOracleBytesAndReadBackEqual)
{
    // Every case whose units all fit in 8 bits, held one byte per unit; text
    // read back is 8-bit exactly when it is ASCII.
    for (const Units& units : TextCases()) {
        bool fits = true;
        bool isAscii = true;
        std::string bytes;
        for (unsigned short unit : units) {
            fits = fits && unit < 0x100;
            isAscii = isAscii && unit < 0x80;
            bytes += static_cast<char>(unit);
        }
        if (!fits)
            continue;
        IKQString* narrow = IKQString::String(bytes.data(), bytes.size(), IKQEncoding::ASCII());
        ASSERT_TRUE(narrow->Is8Bit());
        Bytes expected = StringWire(OracleUTF8(units));
        SCOPED_TRACE(kqtest::Hex(expected).substr(0, 120));
        EXPECT_EQ(kqtest::Encode(narrow), expected);
        for (long buffer : { 8192L, 16L }) {
            auto* decoded = dynamic_cast<IKQString*>(kqtest::Decode(expected, buffer));
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(UnitsOf(decoded), units);
            EXPECT_TRUE(decoded->Equals(narrow));
            EXPECT_EQ(decoded->Hash(), narrow->Hash());
            EXPECT_EQ(decoded->Is8Bit(), isAscii);
        }
    }
}

TEST_F(SerializerTextTest, MapsWriteTheSameBytesWhateverTheWidthOfTheirStrings)
{
    const char* fields[][2] = { { "type", "com.talvo.event.documentOpened" }, { "appid", "PHXS" },
        { "data", "<event><name>caf\xe9</name></event>" }, { "sessionid", "5f0c2a9e-3b7d-4e61-9a0f-1c2d3e4f5a6b" },
        { "", "" }, { "k\xff", "v" } };
    auto build = [&](bool narrow) {
        IKQMutableMap* map = IKQMutableMap::Map();
        for (auto& field : fields) {
            IKQString* strings[2];
            for (int which = 0; which < 2; ++which) {
                Units units;
                for (const char* byte = field[which]; *byte; ++byte)
                    units.push_back(static_cast<unsigned char>(*byte));
                strings[which] = narrow ? IKQString::String(field[which], std::strlen(field[which]), IKQEncoding::ASCII())
                                        : IKQString::String(units.data(), units.size());
            }
            map->Set(strings[0], strings[1]);
        }
        return map;
    };
    IKQMutableMap* wide = build(false);
    Bytes wire = kqtest::Encode(wide);
    EXPECT_EQ(kqtest::Encode(build(true)), wire);
    // Read back (8-bit keys and values now, added in wire order) and written
    // again: as the 16-bit strings added in the same order.
    auto* decoded = dynamic_cast<IKQMap*>(kqtest::Decode(wire));
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->Equals(wide));
    IKQMutableMap* wideInWireOrder = IKQMutableMap::Map();
    IKQMap::Iterator* entries = wide->EntryIterator();
    while (entries->HasNext()) {
        IKQMap::Pair pair = entries->Next();
        wideInWireOrder->Set(pair.key, pair.value);
    }
    EXPECT_EQ(kqtest::Encode(decoded), kqtest::Encode(wideInWireOrder));
}

TEST_F(SerializerTextTest, AsciiWrappedTextWritesTheOracleBytes)
{
    // Bytes of a wrapper above 0x7F stand for U+0080..U+00FF.
    for (const char* text : { "", "a", "0123456789abcdef", "0123456789abcdefg", "caf\xE9", "0123456789abcde\xFF",
             "0123456789abcdef\x80 and more after the second block" }) {
        Ref<IKQString> wrapper = AdoptRef<IKQString>(new impl::KQASCIIWrapper(text, static_cast<int32_t>(std::strlen(text))));
        Units units;
        for (const char* byte = text; *byte; ++byte)
            units.push_back(static_cast<unsigned char>(*byte));
        SCOPED_TRACE(text);
        EXPECT_EQ(kqtest::Encode(wrapper.Get()), StringWire(OracleUTF8(units)));
    }
}

TEST_F(SerializerTextTest, MapKeysReadBackWholeWhetherCachedOrNot)
{
    // Keys that share their length and first and last 8 bytes land in the
    // same cache set and push each other out; non-ASCII and long keys are
    // never cached; many short ones fill the cache. One serializer reads
    // them all, in pairs and again in later rounds, so that its cache is
    // warm, cold and overwritten along the way.
    std::vector<Units> keys;
    for (char middle : { 'a', 'b', 'c', 'd' })
        keys.push_back(Join({ Ascii(8, 'k'), Units { static_cast<unsigned short>(middle) }, Ascii(8, 'p') }));
    keys.push_back(Join({ Ascii(5), { 0x00E9 } }));
    keys.push_back(Ascii(32));
    keys.push_back(Ascii(33));
    for (std::size_t index = 0; index < 100; ++index) {
        keys.push_back(Join({ Ascii(index % 20 + 1),
            Units { static_cast<unsigned short>('0' + index % 10), static_cast<unsigned short>('0' + index / 10) } }));
    }
    std::vector<std::size_t> order;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t index = 0; index < keys.size(); ++index) {
            for (std::size_t other = index >= 8 ? index - 8 : 0; other <= index; ++other) {
                order.push_back(index);
                order.push_back(other);
            }
        }
    }
    Bytes wire;
    for (std::size_t which : order) {
        wire += Word(IKQSerializer::kMap) + Word(1) + StringWire(OracleUTF8(keys[which])) + Word(IKQSerializer::kInt32)
                + Word(static_cast<uint32_t>(which));
    }
    MemoryChannel* source = MemoryChannel::Channel(wire.data(), wire.size());
    IKQSerializer* serializer = IKQSerializer::ZV4Serializer(IKQBufferedReader::Reader(source, 8192), MemoryChannel::Channel());
    for (std::size_t position = 0; position < order.size(); ++position) {
        base::AutoReleasePoolScope pool;
        auto* map = dynamic_cast<IKQMap*>(serializer->Deserialize());
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->Count(), 1);
        IKQMap::Pair pair = map->EntryIterator()->Next();
        std::size_t which = order[position];
        ASSERT_EQ(UnitsOf(pair.key), keys[which]) << position;
        ASSERT_EQ(dynamic_cast<IKQNumber*>(pair.value)->IntValue(), static_cast<int32_t>(which));
    }
}

TEST_F(SerializerTextTest, MalformedUTF8ReadsAsTheOracleSays)
{
    // Each piece between ASCII runs of several lengths: the result is the
    // oracle's, or "decode failed" where the oracle stops short.
    const Bytes kPieces[] = {
        "\x80", // A lone continuation byte.
        "\xBF\xBF",
        "\xC3", // Cut two-byte sequence.
        "\xE2\x82", // Cut three-byte sequence.
        "\xF0\x9F\x98", // Cut four-byte sequence.
        "\xC3\x41", // A lead byte followed by ASCII.
        "\xE9\xC3\xA9", // A stray lead byte before a valid sequence.
        "\xF0\x9F\x41", // A four-byte sequence ended early.
        "\xC0\xAF", // Overlong.
        "\xED\xA0\x80", // An encoded surrogate.
        "\xF4\x90\x80\x80", // Beyond U+10FFFF.
        "\xF8\x88\x80\x80\x80", // Five bytes.
        "\xFC\x84\x80\x80\x80\x80", // Six bytes.
        "\xFE",
        "\xFF",
        "\xF0\x9F\x98\x80", // Well formed, for contrast.
    };
    for (const Bytes& piece : kPieces) {
        for (std::size_t before : { 0, 1, 15, 16, 17, 33 }) {
            for (std::size_t after : { 0, 1, 16 }) {
                Bytes text = Bytes(before, 'b') + piece + Bytes(after, 'a');
                Units expected(text.size() * 2 + 2);
                std::size_t written = 0;
                bool whole = OracleDecode(text, expected.data(), expected.size(), written) == text.size();
                expected.resize(written);
                SCOPED_TRACE(kqtest::Hex(text) + " " + std::to_string(before) + " " + std::to_string(after));
                Bytes wire = StringWire(text);
                if (whole) {
                    EXPECT_EQ(UnitsOf(kqtest::Decode(wire)), expected);
                    EXPECT_EQ(UnitsOf(kqtest::Decode(wire, 16)), expected);
                    // As a map key too, where short ASCII keys take another path.
                    Bytes map = Word(IKQSerializer::kMap) + Word(1) + wire + Word(IKQSerializer::kNull);
                    auto* decoded = dynamic_cast<IKQMap*>(kqtest::Decode(map));
                    ASSERT_NE(decoded, nullptr);
                    EXPECT_EQ(UnitsOf(decoded->EntryIterator()->Next().key), expected);
                } else {
                    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([&] { kqtest::Decode(wire); }), "decode failed");
                }
            }
        }
    }
}

TEST_F(SerializerTextTest, ConversionWithLittleRoomStopsWhereTheOracleStops)
{
    IKQEncoding* utf8 = IKQEncoding::UTF8();
    for (const Units& units : TextCases()) {
        if (units.size() > 60)
            continue; // Every room size is tried; the short cases reach every edge.
        Bytes full = OracleUTF8(units);
        SCOPED_TRACE(kqtest::Hex(full));
        for (std::size_t room = 0; room <= full.size(); ++room) {
            std::vector<unsigned char> out(room + 1, 0xAA);
            std::vector<unsigned char> oracle(room + 1, 0xAA);
            std::size_t written = 0;
            std::size_t oracleWritten = 0;
            EXPECT_EQ(utf8->Encode(units.data(), units.size(), 0, out.data(), room, written),
                OracleEncode(units, oracle.data(), room, oracleWritten))
                << room;
            EXPECT_EQ(written, oracleWritten) << room;
            EXPECT_EQ(out, oracle) << room; // Nothing written beyond the room.
        }
        EXPECT_EQ(utf8->EncodePreflight(units.data(), units.size(), 0), full.size());

        for (std::size_t room = 0; room <= units.size(); ++room) {
            Units out(room + 1, 0xAAAA);
            Units oracle(room + 1, 0xAAAA);
            std::size_t written = 0;
            std::size_t oracleWritten = 0;
            const auto* bytes = reinterpret_cast<const unsigned char*>(full.data());
            EXPECT_EQ(utf8->Decode(bytes, full.size(), out.data(), room, written),
                OracleDecode(full, oracle.data(), room, oracleWritten))
                << room;
            EXPECT_EQ(written, oracleWritten) << room;
            EXPECT_EQ(out, oracle) << room;
        }
        std::size_t units16 = 0;
        OracleDecode(full, nullptr, 0, units16);
        EXPECT_EQ(utf8->DecodePreflight(reinterpret_cast<const unsigned char*>(full.data()), full.size()), units16);
    }
}

TEST_F(SerializerTextTest, StringsOfStringsConvertLikeTheOracle)
{
    // The string class's own conversions go through the same encoder.
    for (const Units& units : TextCases()) {
        Bytes utf8 = OracleUTF8(units);
        IKQString* string = IKQString::String(units.data(), units.size());
        SCOPED_TRACE(kqtest::Hex(utf8).substr(0, 120));
        // A NUL unit ends the C string.
        EXPECT_EQ(std::string(string->UTF8String()), utf8.substr(0, utf8.find('\0')));
        EXPECT_EQ(UnitsOf(IKQString::String(utf8.data(), utf8.size(), IKQEncoding::UTF8())), units);
    }
}

TEST_F(SerializerTextTest, LargeCountsKeepEveryElementAndTheGrowthCapacity)
{
    for (uint32_t count : { 0u, 1u, 8u, 9u, 1000u, 1024u, 1025u, 5000u }) {
        IKQMutableList* list = IKQMutableList::List();
        Bytes expected = Word(IKQSerializer::kList) + Word(count);
        for (uint32_t index = 0; index < count; ++index) {
            Units text = Ascii(index % 40);
            list->Add(IKQString::String(text.data(), text.size()));
            expected += StringWire(OracleUTF8(text));
        }
        SCOPED_TRACE(count);
        ASSERT_EQ(kqtest::Encode(list), expected);
        auto* decoded = dynamic_cast<MutableList*>(kqtest::Decode(expected));
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(decoded->Count(), static_cast<int32_t>(count));
        for (uint32_t index = 0; index < count; ++index)
            ASSERT_EQ(UnitsOf(decoded->Get(static_cast<int32_t>(index))), Ascii(index % 40)) << index;
        // The capacity a list reaches by appending one element at a time.
        int32_t capacity = 0;
        if (count > 0) {
            capacity = 8;
            while (capacity < static_cast<int32_t>(count))
                capacity *= 2;
        }
        EXPECT_EQ(decoded->Capacity(), capacity);
        EXPECT_EQ(kqtest::Encode(decoded), expected);
    }
}

TEST_F(SerializerTextTest, AListThatClaimsMoreThanItHoldsEndsTheStream)
{
    Bytes wire = Word(IKQSerializer::kList) + Word(1u << 20) + Word(IKQSerializer::kNull);
    EXPECT_THROW(kqtest::Decode(wire), KQEndOfFile);
}

}
