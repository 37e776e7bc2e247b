/*
 * Checks printf-style formatting into a UTF-16 builder with an inline capacity of 255 units.
 * Formatted forwards its variadic arguments as a va_list to AppendFormat and returns the result as
 * std::string. The tests cover the standard conversions with flags, width and precision, the
 * object specifiers %@ and %&, null handling, the exact exception texts for bad specifications,
 * the longest accepted specification, growth past the inline buffer, and the string factories that
 * format.
 */
#include "TestSupport.h"

#include <cmath>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqtest::Text;

namespace {

class FormatTest : public kqtest::PoolTest { };

std::string Formatted(const char* format, ...)
{
    impl::UTF16BuilderT<255> builder;
    va_list arguments;
    va_start(arguments, format);
    builder.AppendFormat(format, arguments);
    va_end(arguments);
    return Text(builder.ToString());
}

// Null strings, null pointers and null objects all print as "(null)"; %@ prints an object's
// description and %& prints its class name.
TEST_F(FormatTest, ConversionsAndPadding)
{
    // %S reads a zero-terminated UTF-16 array, hence the trailing 0.
    const unsigned short wide[] = { 'w', 'i', 'd', 'e', 0 };
    struct Row {
        std::string actual;
        const char* expected;
    } rows[] = {
        { Formatted("plain text"), "plain text" },
        { Formatted("100%%"), "100%" },
        { Formatted("[%5s]", "abc"), "[  abc]" },
        { Formatted("[%-5s]", "abc"), "[abc  ]" },
        { Formatted("[%.2s]", "abc"), "[ab]" },
        { Formatted("[%-6.2s]", "abc"), "[ab    ]" },
        { Formatted("[%20s]", "x"), "[                   x]" },
        { Formatted("[%s]", static_cast<const char*>(nullptr)), "[(null)]" },
        { Formatted("[%6S]", wide), "[  wide]" },
        { Formatted("%c%C", 'k', 0x51), "kQ" },
        { Formatted("%d|%i|%u|%x|%X|%o", -7, 42, 7u, 255, 255, 8), "-7|42|7|ff|FF|10" },
        { Formatted("%08.3f", 3.14159), "0003.142" },
        { Formatted("%e", 1500.0), "1.500000e+03" },
        { Formatted("%g", 0.5), "0.5" },
        { Formatted("%lld %ld", 1234567890123LL, -9876543210L), "1234567890123 -9876543210" },
        { Formatted("%+d % d", 5, 5), "+5  5" },
        { Formatted("%p", static_cast<void*>(nullptr)), "(null)" },
        { Formatted("%@", static_cast<IKQType*>(nullptr)), "(null)" },
        { Formatted("%&", static_cast<IKQType*>(nullptr)), "(null)" },
        { Formatted("%@ and %@", IKQBool::True(), IKQNull::Null()), "true and null" },
        { Formatted("%&", IKQBool::True()), "kqfoundation::data::Bool" },
        { Formatted("%@", IKQNumber::Int(-42)), "-42" },
        { Formatted("%@", IKQNumber::Double(2.5)), "2.500000" },
        { Formatted("%@", IKQString::UTF8String("caf\xC3\xA9")), "caf\xC3\xA9" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected);
}

// Pointers are compared with the C library's own %p output, since that form differs between
// platforms.
TEST_F(FormatTest, PointerUsesTheLibraryForm)
{
    int anything = 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&anything));
    EXPECT_EQ(Formatted("%p", static_cast<void*>(&anything)), expected);
}

TEST_F(FormatTest, BadSpecificationsThrowAndKeepWhatCameBefore)
{
    struct Row {
        const char* format;
        const char* message;
    } rows[] = {
        { "ab%*d", "'*' not supported as field width" },
        { "ab%.*d", "'*' not supported as field precision" },
        { "ab%k", "Invalid format spec" },
        { "ab%-----------------d", "Invalid format spec" },
        { "ab%123456789012345d", "Invalid format spec" },
        { "ab%", "Invalid format spec" },
    };
    for (const Row& row : rows) {
        impl::UTF16BuilderT<255> builder;
        // The spec is rejected only after "ab" has been appended, and the builder keeps that text
        // after the throw.
        std::string message = kqtest::MessageOf<base::KQIllegalArgument>([&] { builder.AppendFormat(row.format, 1); });
        EXPECT_EQ(message, row.message) << row.format;
        EXPECT_EQ(Text(builder.ToString()), "ab") << row.format;
    }
}

TEST_F(FormatTest, FourteenCharacterSpecIsTheLongestAccepted)
{
    // "%" + 12 digits + "d" is 14 characters.
    EXPECT_EQ(Formatted("%000000000005d", 7), "00007");
    // One more zero makes a fifteen-character spec, which is rejected even though the value and
    // the width are the same.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([] { Formatted("%0000000000005d", 7); }), "Invalid format spec");
}

TEST_F(FormatTest, NullFormatThrowsNullPtr)
{
    impl::UTF16BuilderT<255> builder;
    EXPECT_THROW(builder.AppendFormat(static_cast<const char*>(nullptr)), base::KQNullPtr);
}

TEST_F(FormatTest, LongOutputGrowsPastTheInlineBuffer)
{
    std::string expected(300, 'x');
    impl::UTF16BuilderT<255> builder;
    for (int i = 0; i < 300; ++i)
        builder.AppendFormat("%c", 'x');
    // The 300 single-character appends already exceed the 255-unit inline storage. A width of 300
    // then pads "y" with 299 spaces, for 600 units in all.
    builder.AppendFormat("%300s", "y");
    std::string text = Text(builder.ToString());
    EXPECT_EQ(text.size(), 600u);
    EXPECT_EQ(text.substr(0, 300), expected);
    EXPECT_EQ(text.back(), 'y');
}

TEST_F(FormatTest, FormattedStringFactories)
{
    // CreateWithFormat returns an object the caller owns, so after AdoptRef its count is 1.
    // Format's result is used directly, and %@ inserts the string's text.
    Ref<IKQString> owned = AdoptRef(IKQString::CreateWithFormat("%d-%s", 3, "x"));
    EXPECT_EQ(Text(owned), "3-x");
    EXPECT_EQ(owned->RetainCount(), 1);
    EXPECT_EQ(Text(IKQString::Format("<%@>", owned.Get())), "<3-x>");
}

}
