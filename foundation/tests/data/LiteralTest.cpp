/*
 * Checks literal strings: KQSTR and KQStringMakeLiteral give one immortal object per distinct text
 * and length, and Copy returns that object unchanged. The empty literal is the same object as
 * IKQString::String(). A death test fills the literal cache until it reports an overrun.
 */
#include "TestSupport.h"

#include <string>
#include <vector>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

TEST(LiteralTest, TheSameTextGivesTheSameImmortalObject)
{
    IKQString* a = KQSTR("literal-test-text");
    // The explicit length 17 matches the text, so this names the same literal as KQSTR.
    IKQString* b = KQStringMakeLiteral("literal-test-text", 17);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->IsImmortal());
    EXPECT_EQ(a->Length(), 17);
    Ref<IKQString> copy = AdoptRef(a->Copy());
    EXPECT_EQ(copy.Get(), a);
    EXPECT_NE(KQSTR("literal-test-other"), a);
    EXPECT_EQ(IKQString::String(), KQSTR(""));
    // A prefix of a known literal is a different literal.
    EXPECT_NE(KQStringMakeLiteral("literal-test-text", 7), a);
    EXPECT_EQ(kqtest::Text(KQStringMakeLiteral("literal-test-text", 7)), "literal");
}

using LiteralDeathTest = ::testing::Test;

TEST(LiteralDeathTest, OverrunningTheCacheIsFatal)
{
    // Registering 400 distinct texts exceeds the cache. The expected message is a regular
    // expression, hence the escaped '*', '(' and ')'.
    EXPECT_DEATH(
        {
            // Texts that live for the rest of the process, as literals must.
            static std::vector<std::string> texts;
            texts.reserve(400);
            for (int i = 0; i < 400; ++i)
                texts.push_back("overrun-" + std::to_string(i));
            for (const std::string& text : texts)
                KQStringMakeLiteral(text.c_str(), text.size());
        },
        "Fatal error in kqfoundation::data::IKQString\\* kqfoundation::impl::KQLiteralCache::Add\\(kqfoundation::impl::"
        "KQLiteral\\*, const char\\*, size_t\\)\n - Literal Cache overrun!");
}

}
