/*
 * Checks that uriEncode keeps letters, digits and "-_.~" and percent-encodes every other byte in
 * upper-case hex. It also checks that encodeParameters joins the plain, non-null parameters in
 * name order and removes every entry that is not multipart from the map it is given, leaving only
 * the multipart ones.
 */
#include "wexa/MultipartParameter.h"
#include "wexa/StringParameter.h"
#include "wexa/UriEncoding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wexa {
namespace {

struct EncodingCase {
    const char* name;
    std::string input;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const EncodingCase& row)
{
    return out << row.name;
}

class UriEncode : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(UriEncode, KeepsUnreservedBytesAndPercentEncodesTheRest)
{
    EXPECT_EQ(uriEncode(GetParam().input), GetParam().expected);
}

// The last argument uses each row's name as the test name suffix.
INSTANTIATE_TEST_SUITE_P(Table, UriEncode,
                         ::testing::Values(EncodingCase{"empty", "", ""},
                                           EncodingCase{"unreserved", "AZaz09-_.~", "AZaz09-_.~"},
                                           EncodingCase{"blank", "x y", "x%20y"},
                                           EncodingCase{"slash", "a/b", "a%2Fb"},
                                           EncodingCase{"delimiters", "a+b=c&d?e#f", "a%2Bb%3Dc%26d%3Fe%23f"},
                                           EncodingCase{"braces_and_percent", "{}%", "%7B%7D%25"},
                                           EncodingCase{"utf8", "\xC3\xA4", "%C3%A4"},
                                           EncodingCase{"high_and_control", "\xFF\x7F", "%FF%7F"},
                                           EncodingCase{"nul", std::string("\0!", 2), "%00%21"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeParameters, JoinsPlainParametersInNameOrderAndLeavesOnlyMultipartOnes)
{
    StringParameter b("2");
    StringParameter a("x y");
    StringParameter nullValue(std::nullopt);
    StringParameter oddName("1");
    MultipartParameter part("text", "text/plain");
    std::map<std::string, Parameter*> params{
        {"b", &b}, {"a", &a}, {"n", &nullValue}, {"m", &part}, {"z", nullptr}, {"k&v", &oddName}};

    // The null-valued and nullptr entries add nothing to the text, and the name k&v is encoded
    // just as values are.
    EXPECT_EQ(encodeParameters(params), "a=x%20y&b=2&k%26v=1");
    // encodeParameters changes its argument: all four non-multipart entries are removed, leaving
    // only m.
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params.begin()->first, "m");
}

TEST(EncodeParameters, GivesEmptyTextWhenNothingIsPlain)
{
    MultipartParameter part("text", "text/plain");
    std::map<std::string, Parameter*> params{{"m", &part}};
    // With no plain parameters, the result is empty and the map keeps its multipart entry.
    EXPECT_EQ(encodeParameters(params), "");
    EXPECT_EQ(params.size(), 1u);
}

} // namespace
} // namespace wexa
