/*
 * Checks UTF8Validator::isValid against a table of byte strings and checks the message that check
 * puts in an EncodingException. The table includes cut-off sequences, bad continuation bytes and
 * invalid lead bytes, as well as cases that isValid accepts because it checks structure only.
 */
#include "wexa/EncodingException.h"
#include "wexa/UTF8Validator.h"

#include <gtest/gtest.h>

#include <string>

namespace wexa {
namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const Utf8Case& row)
{
    return out << row.name;
}

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, JudgesByLeadAndContinuationBytes)
{
    // Each row is judged by whether the string is valid, with the row's name identifying the case.
    EXPECT_EQ(UTF8Validator::isValid(GetParam().text), GetParam().valid);
}

// The last argument uses each row's name as the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validation,
    ::testing::Values(Utf8Case{"empty", "", true},
                      Utf8Case{"ascii", "plain text", true},
                      Utf8Case{"two_bytes", "caf\xC3\xA9", true},
                      Utf8Case{"three_bytes", "\xE2\x82\xAC", true},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", true},
                      // Structure only: over-long forms and surrogates pass.
                      Utf8Case{"overlong_passes", "\xC0\x80", true},
                      Utf8Case{"surrogate_passes", "\xED\xA0\x80", true},
                      Utf8Case{"lone_continuation", "\x80", false},
                      Utf8Case{"latin1_byte", "caf\xE9", false},
                      Utf8Case{"bad_continuation", "\xC3\x28", false},
                      Utf8Case{"cut_two", "a\xC3", false},
                      Utf8Case{"cut_three", "\xE2\x82", false},
                      Utf8Case{"cut_four", "\xF0\x9F\x98", false},
                      Utf8Case{"five_byte_lead", "\xF8\x88\x80\x80\x80", false},
                      Utf8Case{"ff_byte", "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Check, NamesTheLabelAndValueInItsMessage)
{
    try {
        // The label and the raw value both appear in the message, with the value in brackets.
        UTF8Validator::check("a\xFF", "parameter q");
        FAIL() << "no exception";
    } catch (const EncodingException& error) {
        EXPECT_STREQ(error.what(), "Non-UTF8 value encountered in parameter q: [a\xFF]");
    }
    // Valid text raises no exception.
    EXPECT_NO_THROW(UTF8Validator::check("fine", "URI"));
}

} // namespace
} // namespace wexa
