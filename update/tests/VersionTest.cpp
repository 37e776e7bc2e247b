/*
 * Table-driven tests of the version type: parsing "major.minor.micro.special" text, the exact
 * messages for rejected texts and numbers, ordering between versions, and equality versus
 * identity. Each row carries its own expectation, and every failure prints the row's text, so a
 * single broken row is easy to find.
 */
#include "TestSupport.h"

#include <merx/extension/Version.h>

using namespace kqfoundation;
using merx::extension::IVersion;

namespace {

using VersionTest = kqtest::PoolTest;

// Builds the version through the text factory; malformed text throws KQIllegalArgument instead of
// returning a version.
IVersion* Parse(const char* text)
{
    return IVersion::Version(data::IKQString::UTF8String(text));
}

TEST_F(VersionTest, WellFormedTextsParse)
{
    // Omitted parts read as zero and leading zeros are dropped. A part holds up to nine digits.
    // Everything after the third dot is kept verbatim as the special part, spaces included.
    struct Row {
        const char* text;
        int32_t major, minor, micro;
        const char* special; // null: none
        const char* description;
    } rows[] = {
        { "1", 1, 0, 0, nullptr, "1.0.0" },
        { "1.2", 1, 2, 0, nullptr, "1.2.0" },
        { "1.2.3", 1, 2, 3, nullptr, "1.2.3" },
        { "1.2.3.beta", 1, 2, 3, "beta", "1.2.3.beta" },
        { "0.0.0", 0, 0, 0, nullptr, "0.0.0" },
        { "007.08.9", 7, 8, 9, nullptr, "7.8.9" },
        { "999999999", 999999999, 0, 0, nullptr, "999999999.0.0" },
        { "1.999999999.999999999", 1, 999999999, 999999999, nullptr, "1.999999999.999999999" },
        { "4.5.6.7", 4, 5, 6, "7", "4.5.6.7" },
        { "4.5.6.rc 1-x_y", 4, 5, 6, "rc 1-x_y", "4.5.6.rc 1-x_y" },
        { "2.0.0.\xC3\xA9t\xC3\xA9", 2, 0, 0, "\xC3\xA9t\xC3\xA9", "2.0.0.\xC3\xA9t\xC3\xA9" },
    };
    for (const Row& row : rows) {
        IVersion* version = Parse(row.text);
        EXPECT_EQ(version->GetMajor(), row.major) << row.text;
        EXPECT_EQ(version->GetMinor(), row.minor) << row.text;
        EXPECT_EQ(version->GetMicro(), row.micro) << row.text;
        if (row.special)
            EXPECT_EQ(kqtest::Text(version->GetSpecial()), row.special) << row.text;
        else
            EXPECT_EQ(version->GetSpecial(), nullptr) << row.text;
        // Describe prints the normalized form, so "007.08.9" comes back as "7.8.9" and "1" as
        // "1.0.0".
        EXPECT_EQ(kqtest::Describe(version), row.description) << row.text;
    }
}

TEST_F(VersionTest, MalformedTextsFailWithTheirMessage)
{
    // Empty text or a trailing dot gets the "Invalid" message. A misplaced dot, whether leading,
    // doubled or inside the special part, reports its zero-based position, as "1..2" at 2. A
    // non-digit in a numeric part names the symbol. A tenth digit reports the length limit.
    struct Row {
        const char* text;
        const char* message;
    } rows[] = {
        { "", "Invalid version declaration ''" },
        { "1.", "Invalid version declaration '1.'" },
        { "1.2.", "Invalid version declaration '1.2.'" },
        { "1.2.3.", "Invalid version declaration '1.2.3.'" },
        { "1.2.3.4.5", "Wrong symbol at pos 7 ('.) for version declaration '1.2.3.4.5'" },
        { ".1", "Wrong symbol at pos 0 ('.) for version declaration '.1'" },
        { "1..2", "Wrong symbol at pos 2 ('.) for version declaration '1..2'" },
        { "1.2..3", "Wrong symbol at pos 4 ('.) for version declaration '1.2..3'" },
        { "1.2.3..x", "Wrong symbol at pos 6 ('.) for version declaration '1.2.3..x'" },
        { "1.a", "Wrong symbol 'a' in version: Must be a number" },
        { "a", "Wrong symbol 'a' in version: Must be a number" },
        { "1b", "Wrong symbol 'b' in version: Must be a number" },
        { "1.2.3b", "Wrong symbol 'b' in version: Must be a number" },
        { "-1", "Wrong symbol '-' in version: Must be a number" },
        { " 1", "Wrong symbol ' ' in version: Must be a number" },
        { "1000000000", "A version part may only have up to 9 digits (0 - 999999999)" },
        { "1.1234567890", "A version part may only have up to 9 digits (0 - 999999999)" },
        { "1.2.99999999999", "A version part may only have up to 9 digits (0 - 999999999)" },
        // A full part is checked before the symbol after it.
        { "100000000x", "A version part may only have up to 9 digits (0 - 999999999)" },
    };
    for (const Row& row : rows) {
        std::string message = kqtest::MessageOf<base::KQIllegalArgument>([&] { Parse(row.text); });
        EXPECT_EQ(message, row.message) << "text: '" << row.text << "'";
    }
}

TEST_F(VersionTest, ConstructionChecksEachPart)
{
    struct Row {
        int32_t major, minor, micro;
        const char* message;
    } rows[] = {
        { -1, 0, 0, "A version part may not be negative: -1" },
        { 0, -5, 0, "A version part may not be negative: -5" },
        { 0, 0, 1000000000, "A version part may only have up to 9 digits (0 - 999999999): 1000000000" },
        { 2147483647, 0, 0, "A version part may only have up to 9 digits (0 - 999999999): 2147483647" },
    };
    // Direct construction checks each number: negatives and anything above 999999999 throw, with
    // the offending value appended to the message; 2147483647, the int32 maximum, is refused like
    // any other ten-digit value.
    for (const Row& row : rows) {
        std::string message = kqtest::MessageOf<base::KQIllegalArgument>(
            [&] { IVersion::Version(row.major, row.minor, row.micro, nullptr); });
        EXPECT_EQ(message, row.message);
    }
    // The largest accepted parts, nine nines each, together with a special part.
    IVersion* largest = IVersion::Version(999999999, 999999999, 999999999, KQSTR("x"));
    EXPECT_EQ(kqtest::Describe(largest), "999999999.999999999.999999999.x");
}

TEST_F(VersionTest, ComparisonOrdersNumbersThenSpecialBytes)
{
    // Each row: a, b and how a relates to b (-1 lesser, 0 equal, 1 greater).
    struct Row {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        { "2.0.0", "1.9.9", 1 },
        { "1.10.0", "1.9.0", 1 },
        { "1.0.10", "1.0.9", 1 },
        { "1.0.0", "1.0.0", 0 },
        { "1", "1.0.0", 0 },
        { "1.2", "1.2.0", 0 },
        { "1.0.0.b", "1.0.0.a", 1 },
        { "1.0.0.b", "1.0.0", 1 },
        { "1.0.0.a", "1.0.0", 1 },
        { "1.0.0.10", "1.0.0.9", -1 },
        { "1.0.0.beta", "1.0.0.beta2", -1 },
        { "1.0.0.B", "1.0.0.a", -1 },
        { "1.0.1", "1.0.0.zzz", 1 },
        { "0.9.9.z", "1.0.0", -1 },
        { "1.0.0.\xC3\xA9", "1.0.0.z", 1 }, // bytes, not code units alone
    };
    // Parts compare as numbers, so 1.10.0 beats 1.9.0, and the numbers decide before the special
    // part, as 1.0.1 over 1.0.0.zzz shows. A missing special part ranks below a present one.
    // Special parts compare byte by byte: "10" < "9" because '1' sorts first, "B" < "a" because
    // uppercase bytes are lower, and "beta" < "beta2" because it is a prefix.
    for (const Row& row : rows) {
        IVersion* a = Parse(row.a);
        IVersion* b = Parse(row.b);
        EXPECT_EQ(a->IsGreater(b), row.order > 0) << row.a << " vs " << row.b;
        EXPECT_EQ(a->IsLesser(b), row.order < 0) << row.a << " vs " << row.b;
        EXPECT_EQ(a->IsEqual(b), row.order == 0) << row.a << " vs " << row.b;
        // The mirror image.
        EXPECT_EQ(b->IsGreater(a), row.order < 0) << row.b << " vs " << row.a;
        EXPECT_EQ(b->IsLesser(a), row.order > 0) << row.b << " vs " << row.a;
        EXPECT_EQ(b->IsEqual(a), row.order == 0) << row.b << " vs " << row.a;
    }
}

TEST_F(VersionTest, NullAndEmptySpecialAreEqualButObjectsKeepIdentity)
{
    IVersion* none = IVersion::Version(1, 2, 3, nullptr);
    IVersion* empty = IVersion::Version(1, 2, 3, KQSTR(""));
    // A null special part and an empty one compare equal in all three comparisons, in both
    // directions.
    EXPECT_TRUE(none->IsEqual(empty));
    EXPECT_FALSE(none->IsGreater(empty));
    EXPECT_FALSE(empty->IsLesser(none));
    // Equals is identity.
    EXPECT_FALSE(none->Equals(Parse("1.2.3")));
    EXPECT_TRUE(none->Equals(none));
    // The special part is a copy of the caller's text.
    data::IKQMutableString* text = data::IKQMutableString::String();
    text->Append(KQSTR("rc"));
    IVersion* version = IVersion::Version(1, 0, 0, text);
    text->Append(KQSTR("2"));
    EXPECT_EQ(kqtest::Describe(version), "1.0.0.rc");
}

}
