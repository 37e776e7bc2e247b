/*
 * Checks the UTF-8 and US-ASCII encoding objects and the IKQString conversions built on them.
 * Decode and Encode wrap the raw calls with output buffers big enough that only the encoding's own
 * rules end a conversion, then trim the result to the units or bytes written. The tests pin down
 * the lenient decoding table, require preflight counts to agree with real conversions, check that
 * a conversion stops before a cut input sequence or an output that does not fit, and check that
 * whole strings survive the block-wise conversion inside IKQString.
 */
#include "TestSupport.h"

#include <vector>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqfoundation::util::IKQEncoding;

namespace {

class EncodingTest : public kqtest::PoolTest { };

// Decodes all of bytes as UTF-8 and returns the units produced. If consumed is given, it receives
// Decode's return value, the number of input bytes used, which can be less than bytes.size() when
// a sequence is cut off at the end.
std::vector<unsigned short> Decode(const std::vector<unsigned char>& bytes, std::size_t* consumed = nullptr)
{
    // Two units per byte plus two is more than any row here produces, so the output buffer never
    // cuts these decodes short.
    std::vector<unsigned short> out(bytes.size() * 2 + 2);
    std::size_t written = 0;
    std::size_t used = IKQEncoding::UTF8()->Decode(bytes.data(), bytes.size(), out.data(), out.size(), written);
    if (consumed)
        *consumed = used;
    // Trim to written so the comparison sees only produced units, not the zero-filled spare slots.
    out.resize(written);
    return out;
}

std::vector<unsigned char> Encode(const std::vector<unsigned short>& units)
{
    // Three bytes per unit covers the worst case: a single unit encodes to at most three bytes,
    // and a surrogate pair encodes to four bytes for its two units.
    std::vector<unsigned char> out(units.size() * 3 + 1);
    std::size_t written = 0;
    // The loss byte 0 asks for no substitution. Under UTF-8 every unit has an encoding, lone
    // surrogates included, so it never comes into play here. The returned unit count is not
    // checked.
    IKQEncoding::UTF8()->Encode(units.data(), units.size(), 0, out.data(), out.size(), written);
    out.resize(written);
    return out;
}

TEST_F(EncodingTest, UTF8DecodingIsTheLenientReference)
{
    using Units = std::vector<unsigned short>;
    struct Row {
        std::vector<unsigned char> bytes;
        Units units;
    } rows[] = {
        { { 'a', 'b' }, { 'a', 'b' } },
        { { 0xC3, 0xA9 }, { 0x00E9 } },
        { { 0xE2, 0x82, 0xAC }, { 0x20AC } },
        { { 0xF0, 0x9F, 0x98, 0x80 }, { 0xD83D, 0xDE00 } },
        // A surrogate pair written as two 3-byte forms is still the pair.
        { { 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80 }, { 0xD83D, 0xDE00 } },
        // 5- and 6-byte forms of continuation bytes are one U+FFFD each.
        { { 0xF8, 0x80, 0x80, 0x80, 0x80 }, { 0xFFFD } },
        { { 0xFC, 0x80, 0x80, 0x80, 0x80, 0x80, 'z' }, { 0xFFFD, 'z' } },
        // A lone continuation byte stands for itself.
        { { 0x80 }, { 0x0080 } },
        // A byte that is not 10xxxxxx ends the sequence before it: the bytes
        // before it are one U+FFFD and decoding resumes at that byte.
        { { 'c', 'a', 'f', 0xE9, '.', 't', 'x', 't' }, { 'c', 'a', 'f', 0xFFFD, '.', 't', 'x', 't' } },
        { { 0xC3, 'A' }, { 0xFFFD, 'A' } },
        { { 0xE2, 0x82, 'x' }, { 0xFFFD, 'x' } },
        { { 0xF0, 0x9F, 0x98, 'y' }, { 0xFFFD, 'y' } },
        { { 0xE9, 0xC3, 0xA9 }, { 0xFFFD, 0x00E9 } },
        { { 0xF0, 0xF0, 0x9F, 0x98, 0x80 }, { 0xFFFD, 0xD83D, 0xDE00 } },
        { { 0xF8, 0x80, 0x80, 'a', 0x80 }, { 0xFFFD, 'a', 0x0080 } },
        { { 0xFC, 0xFC, 0x80, 0x80, 0x80, 0x80, 0x80 }, { 0xFFFD, 0xFFFD } },
        // Ended early even where the sequence would be cut off by the end.
        { { 'a', 0xE2, 'b' }, { 'a', 0xFFFD, 'b' } },
    };
    for (const Row& row : rows) {
        std::size_t consumed = 0;
        // The row index is the pointer distance from the array start, so a failure names the row
        // that broke.
        SCOPED_TRACE("row " + std::to_string(&row - rows));
        EXPECT_EQ(Decode(row.bytes, &consumed), row.units);
        // Consumed must equal the full input: none of these rows ends in a sequence that the
        // decoder holds back for more bytes.
        EXPECT_EQ(consumed, row.bytes.size());
        // DecodePreflight must count exactly the units Decode writes, so callers can size an
        // output buffer from it before converting.
        EXPECT_EQ(IKQEncoding::UTF8()->DecodePreflight(row.bytes.data(), row.bytes.size()), row.units.size());
    }
}

// Contrast this with the last table row, where 'b' ends the 0xE2 sequence early and it becomes
// U+FFFD. A sequence cut off by the end of input is left unread instead: only 'a' is produced and
// one byte is consumed, so the caller sees the two trailing bytes as not consumed.
TEST_F(EncodingTest, UTF8DecodingStopsBeforeACutSequence)
{
    std::size_t consumed = 0;
    EXPECT_EQ(Decode({ 'a', 0xE2, 0x82 }, &consumed), (std::vector<unsigned short> { 'a' }));
    EXPECT_EQ(consumed, 1u);
    // A replacement that does not fit stops the conversion before it.
    const unsigned char bytes[] = { 'a', 0xE9, 'b' };
    unsigned short out[2] = { 0, 0 };
    std::size_t written = 0;
    // With room for one unit, 'a' fits but the U+FFFD for 0xE9 does not. The call therefore
    // consumes one byte and writes one unit rather than skipping the bad byte.
    EXPECT_EQ(IKQEncoding::UTF8()->Decode(bytes, 3, out, 1, written), 1u);
    EXPECT_EQ(written, 1u);
    // With room for two units, the replacement is written and two bytes are consumed; 'b' stays
    // unread because the output is full.
    EXPECT_EQ(IKQEncoding::UTF8()->Decode(bytes, 3, out, 2, written), 2u);
    EXPECT_EQ(out[1], 0xFFFD);
}

// The lone 0xE9 byte in a Latin-1 name becomes U+FFFD, whose UTF-8 form appears in the expected
// text. The surrounding ASCII, and any valid sequence after the bad byte, survive unchanged.
TEST_F(EncodingTest, StringsDecodeLatin1BytesWithoutLosingText)
{
    // What a file name in another encoding looks like once decoded.
    EXPECT_EQ(kqtest::Text(IKQString::UTF8String("caf\xe9.txt")), "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(kqtest::Text(IKQString::UTF8String("\xe9t\xc3\xa9")), "\xEF\xBF\xBDt\xC3\xA9");
}

// Encoding never refuses a unit. A surrogate pair becomes one four-byte sequence, while a lone
// high or low surrogate is written as its own three-byte form, whether it comes at the end or
// before another unit.
TEST_F(EncodingTest, UTF8EncodingWritesEveryUnit)
{
    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(Encode({ 'a' }), (Bytes { 'a' }));
    EXPECT_EQ(Encode({ 0x00E9 }), (Bytes { 0xC3, 0xA9 }));
    EXPECT_EQ(Encode({ 0x20AC }), (Bytes { 0xE2, 0x82, 0xAC }));
    EXPECT_EQ(Encode({ 0xD83D, 0xDE00 }), (Bytes { 0xF0, 0x9F, 0x98, 0x80 }));
    EXPECT_EQ(Encode({ 0xD800 }), (Bytes { 0xED, 0xA0, 0x80 }));
    EXPECT_EQ(Encode({ 0xDC00, 'x' }), (Bytes { 0xED, 0xB0, 0x80, 'x' }));
}

TEST_F(EncodingTest, UTF8EncodingStopsBeforeACodePointThatDoesNotFit)
{
    const unsigned short units[] = { 'a', 0x20AC };
    unsigned char out[3];
    std::size_t written = 0;
    // 'a' takes one byte and the euro sign needs three, but only two remain, so Encode stops after
    // one unit rather than writing a partial sequence. EncodePreflight ignores the output size and
    // reports all four bytes.
    EXPECT_EQ(IKQEncoding::UTF8()->Encode(units, 2, 0, out, sizeof out, written), 1u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(IKQEncoding::UTF8()->EncodePreflight(units, 2, 0), 4u);
}

TEST_F(EncodingTest, AsciiLossByteAndStop)
{
    const unsigned short units[] = { 'a', 0xE9, 'b' };
    unsigned char out[4];
    std::size_t written = 0;
    // With '?' as the loss byte, the non-ASCII unit is replaced and all three units are consumed,
    // giving "a?b".
    EXPECT_EQ(IKQEncoding::ASCII()->Encode(units, 3, '?', out, sizeof out, written), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), "a?b");
    // With loss byte 0 the same unit stops the conversion: only 'a' is written and one unit is
    // consumed.
    EXPECT_EQ(IKQEncoding::ASCII()->Encode(units, 3, 0, out, sizeof out, written), 1u);
    EXPECT_EQ(written, 1u);

    const unsigned char high[] = { 0x41, 0xE9 };
    unsigned short decoded[2];
    // ASCII decoding passes a byte above 127 through as a unit of the same value, so 0xE9 becomes
    // U+00E9 rather than a replacement.
    IKQEncoding::ASCII()->Decode(high, 2, decoded, 2, written);
    EXPECT_EQ(decoded[1], 0x00E9);
}

TEST_F(EncodingTest, Properties)
{
    IKQEncoding* ascii = IKQEncoding::ASCII();
    IKQEncoding* utf8 = IKQEncoding::UTF8();
    EXPECT_STREQ(ascii->GetName(), "US-ASCII");
    EXPECT_STREQ(utf8->GetName(), "UTF-8");
    // MaxBytesForChars allows one byte per unit for US-ASCII and three for UTF-8, the same worst
    // case the Encode helper sizes for.
    EXPECT_EQ(ascii->MaxBytesForChars(10), 10u);
    EXPECT_EQ(utf8->MaxBytesForChars(10), 30u);
    EXPECT_FALSE(ascii->IsUnicode());
    EXPECT_TRUE(utf8->IsUnicode());
    EXPECT_EQ(ascii->MaxValidCodePoint(), 127u);
    EXPECT_EQ(utf8->MaxValidCodePoint(), 0x10FFFFu);
    EXPECT_EQ(kqtest::Describe(utf8), "UTF-8");
    EXPECT_TRUE(ascii->IsImmortal());
}

TEST_F(EncodingTest, StringConversions)
{
    IKQString* accented = IKQString::UTF8String("\xC3\xA9t\xC3\xA9");
    // Length counts UTF-16 units: two two-byte sequences plus a 't' give three.
    EXPECT_EQ(accented->Length(), 3);
    EXPECT_EQ(std::string(accented->UTF8String()), "\xC3\xA9t\xC3\xA9");
    // CString with US-ASCII throws because the accented units have no ASCII form.
    EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { accented->CString(IKQEncoding::ASCII()); }),
        "IKQString::CString failed");

    char small[4];
    // GetCString returns false when the text plus its terminator does not fit, but it still fills
    // the buffer: four bytes hold "hel" and the terminator.
    EXPECT_FALSE(IKQString::UTF8String("hello")->GetCString(small, sizeof small, IKQEncoding::ASCII()));
    EXPECT_STREQ(small, "hel");
    char enough[8];
    EXPECT_TRUE(IKQString::UTF8String("hello")->GetCString(enough, sizeof enough, IKQEncoding::ASCII()));
    EXPECT_STREQ(enough, "hello");

    std::size_t bytes = 0;
    // A null buffer of length 0 turns GetBytes into a size query. It reports all three units
    // converted and the five bytes they would need (2 + 1 + 2).
    EXPECT_EQ(accented->GetBytes(util::KQRange(0, 3), IKQEncoding::UTF8(), '?', nullptr, 0, bytes), 3);
    EXPECT_EQ(bytes, 5u);
}

TEST_F(EncodingTest, LongStringsConvertInBlocks)
{
    std::string text;
    // Every seventh character is a three-byte euro sign. The 1000-unit string therefore spans many
    // conversion blocks and mixes one-byte and three-byte sequences across them.
    for (int i = 0; i < 1000; ++i)
        text += (i % 7 == 0) ? "\xE2\x82\xAC" : "x";
    IKQString* string = IKQString::UTF8String(text.c_str());
    EXPECT_EQ(string->Length(), 1000);
    EXPECT_EQ(std::string(string->UTF8String()), text);
}

// The raw Decode stops before such a tail and reports fewer bytes consumed; the string factory
// reports it as KQIllegalArgument instead.
TEST_F(EncodingTest, UndecodableBytesThrow)
{
    // US-ASCII decodes anything; a cut UTF-8 sequence does not decode whole.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([] { IKQString::UTF8String("ab\xE2\x82"); }), "decode failed");
}

}

namespace {

TEST_F(EncodingTest, SurrogatePairsAcrossConversionBlocksStayWhole)
{
    // The pair's halves would straddle the 64-unit conversion blocks.
    for (int leading : { 62, 63, 64, 127 }) {
        // With 63 leading units the pair occupies units 63 and 64, crossing the first block edge;
        // 127 puts it across the second edge. With 62 or 64 both halves stay inside one block,
        // which gives control cases.
        std::string text = std::string(static_cast<std::size_t>(leading), 'a') + "\xF0\x9F\x98\x80" + "z";
        EXPECT_EQ(std::string(IKQString::UTF8String(text.c_str())->UTF8String()), text) << leading;
    }
}

}
