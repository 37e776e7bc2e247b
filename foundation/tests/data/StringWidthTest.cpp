// Strings kept in 8-bit units behave exactly as the same units kept in 16
// bits: equality, hash, units, search, derived strings, bytes and builders.

#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <kqfoundation/impl/KQLiteral.h>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqfoundation::util::IKQEncoding;
using kqfoundation::util::KQRange;
using kqtest::Text;

namespace {

class StringWidthTest : public kqtest::PoolTest { };

// Texts given as bytes, one unit per byte (so 0xE9 is U+00E9).
const std::vector<std::string> kTexts = {
    "",
    "a",
    "type",
    "exactly16chars!!",
    "com.talvo.event.documentOpened-and-a-little-more-text-past-64-units-for-block-edges",
    "caf\xe9",
    "\xff\x80 mixed \xe9 high bytes, long enough to be sampled at both ends \xa0",
    std::string("nul\0inside", 10),
};

// Widens each byte to one 16-bit unit with no decoding; this is the reference every form is
// compared with.
std::vector<unsigned short> Units(const std::string& bytes)
{
    std::vector<unsigned short> units;
    for (unsigned char byte : bytes)
        units.push_back(byte);
    return units;
}

// The UTF-8 form of units below 0x100: one byte below 0x80, else two.
std::string Utf8Of(const std::string& bytes)
{
    std::string utf8;
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            utf8 += static_cast<char>(byte);
        } else {
            // Units 0x80 to 0xFF take two bytes: the top two bits go into a C0 lead and the low
            // six into an 80 continuation. So 0xE9 gives C3 A9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

IKQString* Narrow(const std::string& bytes)
{
    // Narrow builds the 8-bit form through the one-byte ASCII encoding. Wide builds the 16-bit
    // form from the widened units.
    return IKQString::String(bytes.data(), bytes.size(), IKQEncoding::ASCII());
}

IKQString* Wide(const std::string& bytes)
{
    std::vector<unsigned short> units = Units(bytes);
    return IKQString::String(units.data(), units.size());
}

// What byte views look at, kept for the test's length.
struct Kept {
    // A deque keeps earlier texts at fixed addresses as more are added. The wrapper views point
    // into them, so they must not move.
    std::deque<std::string> texts;
    std::vector<Ref<IKQString>> views;
};

// Every form a text can take: 8-bit, 16-bit, a byte view and a mutable copy.
std::vector<IKQString*> Forms(const std::string& bytes, Kept& keep)
{
    // The wrapper is adopted so Kept holds its only reference, while the other forms are pooled.
    // Index 1 is the 16-bit form.
    const std::string& text = keep.texts.emplace_back(bytes);
    keep.views.push_back(AdoptRef<IKQString>(new impl::KQASCIIWrapper(text.data(), static_cast<int32_t>(text.size()))));
    return { Narrow(bytes), Wide(bytes), keep.views.back().Get(), Wide(bytes)->MutableString() };
}

TEST_F(StringWidthTest, TheWidthIsChosenFromTheInput)
{
    // All-ASCII UTF-8 stays 8-bit, but a two-byte sequence makes the string 16-bit even though its
    // unit fits a byte. Substrings and joins of 8-bit parts stay 8-bit, while a 16-bit part widens
    // the result.
    EXPECT_TRUE(IKQString::UTF8String("plain ascii")->Is8Bit());
    EXPECT_TRUE(IKQString::UTF8String("")->Is8Bit());
    EXPECT_TRUE(Narrow("caf\xe9")->Is8Bit());
    EXPECT_FALSE(IKQString::UTF8String("caf\xc3\xa9")->Is8Bit());
    EXPECT_FALSE(Wide("plain ascii")->Is8Bit());
    EXPECT_TRUE(KQSTR("literal")->Is8Bit());
    EXPECT_TRUE(Narrow("abc")->SubString(1)->Is8Bit());
    EXPECT_TRUE(Narrow("abc")->Concat(KQSTR("def"))->Is8Bit());
    EXPECT_FALSE(Narrow("abc")->Concat(Wide("def"))->Is8Bit());
}

TEST_F(StringWidthTest, EveryFormHasTheSameUnitsEqualityAndHash)
{
    for (const std::string& text : kTexts) {
        Kept keep;
        std::vector<IKQString*> forms = Forms(text, keep);
        std::vector<unsigned short> units = Units(text);
        // HashUnits over the widened units gives the hash every form must report.
        uint32_t hash = IKQString::HashUnits(units.data(), static_cast<int32_t>(units.size()));
        for (std::size_t a = 0; a < forms.size(); ++a) {
            IKQString* string = forms[a];
            SCOPED_TRACE(testing::Message() << "text " << Text(Wide(text)) << ", form " << a);
            ASSERT_EQ(string->Length(), static_cast<int32_t>(units.size()));
            EXPECT_EQ(string->Hash(), hash);
            for (int32_t index = 0; index < string->Length(); ++index)
                EXPECT_EQ(string->Get(index), units[static_cast<std::size_t>(index)]) << index;
            // The one extra slot holds a sentinel that a Get writing past the requested range
            // would overwrite.
            std::vector<unsigned short> got(units.size() + 1, 0xBEEF);
            string->Get(got.data(), KQRange(0, string->Length()));
            EXPECT_TRUE(std::equal(units.begin(), units.end(), got.begin()));
            EXPECT_EQ(got.back(), 0xBEEF) << "wrote past the range";
            EXPECT_TRUE(std::equal(units.begin(), units.end(), string->CharactersPtr()));
            // Every pair is compared, including each form with itself, through both Equals and
            // EqualUnits.
            for (IKQString* other : forms) {
                EXPECT_TRUE(string->Equals(other));
                EXPECT_TRUE(IKQString::EqualUnits(string, other));
            }
        }
    }
}

TEST_F(StringWidthTest, DifferentUnitsAreUnequalInEveryPairOfForms)
{
    struct Row {
        std::string a;
        std::vector<unsigned short> b;
    } rows[] = {
        { "abc", { 'a', 'b', 'd' } },
        { "abc", { 'a', 'b' } },
        // The byte 0xE9 is the unit U+00E9, not any unit with those low bits.
        { "caf\xe9", { 'c', 'a', 'f', 0x01E9 } },
        { "caf\xe9", { 'c', 'a', 'f', 0xE900 } },
        { std::string(200, 'x'), std::vector<unsigned short>(199, 'x') },
    };
    // Each row pairs texts that differ in one unit or in length, including a 200-unit text against
    // 199 units. No form of a may equal b in either direction.
    for (Row& row : rows) {
        IKQString* wide = IKQString::String(row.b.data(), row.b.size());
        Kept keep;
        for (IKQString* string : Forms(row.a, keep)) {
            EXPECT_FALSE(string->Equals(wide)) << Text(wide);
            EXPECT_FALSE(wide->Equals(string)) << Text(wide);
        }
    }
    std::string longText(200, 'x');
    std::string changed = longText;
    changed[150] = 'y';
    // Long texts that differ only at unit 150 must be unequal across widths and within the 8-bit
    // width.
    EXPECT_FALSE(Narrow(longText)->Equals(Wide(changed)));
    EXPECT_FALSE(Wide(changed)->Equals(Narrow(longText)));
    EXPECT_FALSE(Narrow(longText)->Equals(Narrow(changed)));
}

TEST_F(StringWidthTest, SearchAndDerivedStringsAgreeAcrossForms)
{
    const std::string text = "com.talvo.event.caf\xe9.opened";
    Kept keep;
    std::vector<IKQString*> haystacks = Forms(text, keep);
    for (IKQString* haystack : haystacks) {
        for (IKQString* needle : Forms("caf\xe9", keep)) {
            // The needle starts at unit 16, so a search starting at 17 misses it.
            EXPECT_EQ(haystack->Find(needle).location, 16);
            EXPECT_EQ(haystack->Find(needle, KQRange(17, 10)).location, -1);
            EXPECT_FALSE(haystack->HasPrefix(needle));
        }
        for (IKQString* prefix : Forms("com.talvo", keep))
            EXPECT_TRUE(haystack->HasPrefix(prefix));
        for (IKQString* suffix : Forms("\xe9.opened", keep))
            EXPECT_TRUE(haystack->HasSuffix(suffix));
        // SubString takes a start and an end here: 16 to 20 gives the four needle units.
        EXPECT_TRUE(haystack->SubString(16, 20)->Equals(Wide("caf\xe9")));
        EXPECT_TRUE(haystack->SubString(0, 3)->Equals(KQSTR("com")));
        for (IKQString* tail : Forms("!\xff", keep)) {
            // Tails of either width must join to the same units and hash as the whole text built
            // wide.
            IKQString* joined = haystack->Concat(tail);
            EXPECT_TRUE(joined->Equals(Wide(text + "!\xff"))) << Text(joined);
            EXPECT_EQ(joined->Hash(), Wide(text + "!\xff")->Hash());
        }
        EXPECT_TRUE(haystack->ToUppercase()->Equals(haystacks[1]->ToUppercase()));
        EXPECT_TRUE(haystack->TrimWhitespace()->Equals(Wide(text)));
        EXPECT_TRUE(AdoptRef<IKQString>(haystack->Copy())->Equals(Wide(text)));
    }
}

TEST_F(StringWidthTest, BytesAndFormattingAreTheSameForEveryForm)
{
    for (const std::string& text : kTexts) {
        Kept keep;
        std::vector<IKQString*> forms = Forms(text, keep);
        // forms[1] is the 16-bit string, and the output of every other form is compared with it.
        IKQString* reference = forms[1];
        std::string utf8 = Utf8Of(text);
        std::string formatted = Text(IKQString::Format("<%@>", reference));
        for (IKQString* string : forms) {
            SCOPED_TRACE(Text(reference));
            // With its terminator: a 0 unit inside is written as a 0 byte.
            EXPECT_EQ(std::memcmp(string->UTF8String(), utf8.c_str(), utf8.size() + 1), 0);
            EXPECT_EQ(Text(IKQString::Format("<%@>", string)), formatted);
            impl::UTF8BuilderT<1023> bytes;
            bytes.Append(string);
            EXPECT_EQ(std::string(bytes.Bytes(), bytes.Length()), utf8);
            impl::UTF16BuilderT<255> units;
            units.AppendAscii("<");
            units.Append(string);
            EXPECT_TRUE(units.ToString(units.Length())->Equals(IKQString::Format("<%@", reference)));
            // Conversions into little room stop at the same unit.
            for (std::size_t room : { std::size_t { 0 }, std::size_t { 3 }, std::size_t { 5 } }) {
                for (IKQEncoding* encoding : { IKQEncoding::UTF8(), IKQEncoding::ASCII() }) {
                    // All calls start from zeroed buffers and a count of 99. A form that skips
                    // setting written, or writes extra bytes, differs from the reference.
                    char out[8] = {};
                    char expectedOut[8] = {};
                    std::size_t written = 99;
                    std::size_t expectedWritten = 99;
                    // Rooms of 0, 3 and 5 bytes cut the output short. Units consumed, bytes
                    // written and the bytes themselves must match the reference, with '?' standing
                    // in under ASCII.
                    int32_t consumed = string->GetBytes(KQRange(0, string->Length()), encoding, '?', out, room, written);
                    int32_t expectedConsumed = reference->GetBytes(
                        KQRange(0, reference->Length()), encoding, '?', expectedOut, room, expectedWritten);
                    EXPECT_EQ(consumed, expectedConsumed) << room;
                    EXPECT_EQ(written, expectedWritten) << room;
                    EXPECT_EQ(std::memcmp(out, expectedOut, sizeof out), 0) << room;
                }
            }
            // Measuring (no output) and strict US-ASCII agree as well.
            std::size_t measured = 0;
            std::size_t expectedMeasured = 0;
            EXPECT_EQ(string->GetBytes(KQRange(0, string->Length()), IKQEncoding::UTF8(), 0, nullptr, 0, measured),
                reference->GetBytes(KQRange(0, reference->Length()), IKQEncoding::UTF8(), 0, nullptr, 0, expectedMeasured));
            EXPECT_EQ(measured, expectedMeasured);
            // Texts containing any of the four high bytes have no strict ASCII form, so CString
            // must throw instead.
            bool isAscii = text.find_first_of(std::string("\x80\xa0\xe9\xff", 4)) == std::string::npos;
            if (isAscii)
                EXPECT_EQ(std::memcmp(string->CString(IKQEncoding::ASCII()), text.data(), text.size()), 0);
            else
                EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { string->CString(IKQEncoding::ASCII()); }),
                    "IKQString::CString failed");
        }
    }
}

TEST_F(StringWidthTest, UTF8BytesOfAnOwnedStringOutliveItsReleaseUntilThePoolDrains)
{
    std::string text = "an ascii string handed across the C interface";
    // Create returns an owned string, unlike the pooled factories. Its UTF-8 bytes stay readable
    // after KQRelease until the fixture's pool drains.
    IKQString* owned = IKQString::Create(text.data(), text.size(), IKQEncoding::UTF8());
    ASSERT_TRUE(owned->Is8Bit());
    const char* bytes = owned->UTF8String();
    KQRelease(owned);
    EXPECT_EQ(std::string(bytes), text);
}

TEST_F(StringWidthTest, MapsFindKeysWhateverTheirWidth)
{
    // Keys of either width, and literal keys, hash and compare alike. Lookups therefore work
    // across widths, and setting the literal key replaces the wide entry, keeping the count at 2.
    IKQMutableMap* map = IKQMutableMap::Map();
    map->Set(Wide("sessionid"), KQSTR("wide"));
    map->Set(Narrow("caf\xe9"), KQSTR("narrow"));
    EXPECT_TRUE(KQSTR("wide")->Equals(map->Get(Narrow("sessionid"))));
    EXPECT_TRUE(KQSTR("wide")->Equals(map->Get(KQSTR("sessionid"))));
    EXPECT_TRUE(KQSTR("narrow")->Equals(map->Get(Wide("caf\xe9"))));
    map->Set(KQSTR("sessionid"), KQSTR("replaced"));
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(KQSTR("replaced")->Equals(map->Get(Wide("sessionid"))));
}

}
