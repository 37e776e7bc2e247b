/*
 * Tests IKQString and IKQMutableString: hashing, cross-class equality, search, substrings, case
 * and whitespace, number parsing, wrapped buffers, copies, mutation, find-and-replace and the
 * UTF-16 and UTF-8 builders. S makes a pooled string from UTF-8 text. ReferenceHash recomputes the
 * expected hash independently, so every class's Hash is checked against the same formula.
 */
#include "TestSupport.h"

#include <cerrno>

using namespace kqfoundation;
using namespace kqfoundation::data;
using kqfoundation::util::KQRange;
using kqtest::MessageOf;
using kqtest::Text;

namespace {

class StringTest : public kqtest::PoolTest { };

IKQString* S(const char* text)
{
    return IKQString::UTF8String(text);
}

uint32_t ReferenceHash(const std::u16string& units)
{
    // Texts of up to 16 units are hashed whole, and longer ones use their first and last 8 units.
    // The length seeds h, and each unit folds in as h*257+u. The result is h shifted left by
    // length mod 32, plus h. For "a", h = 257 + 97 = 354, giving 708 + 354 = 1062; the empty text
    // gives 0.
    uint32_t n = static_cast<uint32_t>(units.size());
    std::u16string taken = n <= 16 ? units : units.substr(0, 8) + units.substr(n - 8);
    uint32_t h = n;
    for (char16_t u : taken)
        h = h * 257u + u;
    return (h << (n % 32)) + h;
}

TEST_F(StringTest, HashFollowsTheSampledFormulaForEveryClass)
{
    EXPECT_EQ(S("")->Hash(), 0u);
    // The texts fall on both sides of the 16-unit cut-off. A heap string, an ASCII wrapper over
    // the same bytes and a mutable copy must all match.
    for (const char* text : { "a", "hello", "exactly16chars!!", "a considerably longer string of text", "seventeen chars!!" }) {
        std::string ascii(text);
        std::u16string units(ascii.begin(), ascii.end());
        uint32_t expected = ReferenceHash(units);
        EXPECT_EQ(S(text)->Hash(), expected) << text;
        impl::KQASCIIWrapper wrapper(text, static_cast<int32_t>(ascii.size()));
        EXPECT_EQ(wrapper.Hash(), expected) << text;
        EXPECT_EQ(S(text)->MutableString()->Hash(), expected) << text;
    }
    // Only the first and last 8 units count.
    EXPECT_EQ(S("12345678-middle-one-87654321")->Hash(), S("12345678-middle-TWO-87654321")->Hash());
}

TEST_F(StringTest, EqualityAcrossClasses)
{
    impl::KQASCIIWrapper wrapper("abc", 3);
    EXPECT_TRUE(S("abc")->Equals(&wrapper));
    EXPECT_TRUE(wrapper.Equals(S("abc")));
    EXPECT_TRUE(wrapper.Equals(KQSTR("abc")));
    EXPECT_TRUE(S("abc")->Equals(S("abc")->MutableString()));
    EXPECT_FALSE(S("abc")->Equals(S("abC")));
    EXPECT_FALSE(S("abc")->Equals(S("ab")));
    // A data object holding the same bytes is not a string and compares unequal.
    EXPECT_FALSE(S("abc")->Equals(IKQData::Data("abc", 3)));
    // Long strings without contiguous units compare block by block.
    std::string longText(200, 'x');
    impl::KQASCIIWrapper longWrapper(longText.c_str(), 200);
    EXPECT_TRUE(longWrapper.Equals(S(longText.c_str())));
    longText[150] = 'y';
    EXPECT_FALSE(impl::KQASCIIWrapper(longText.c_str(), 200).Equals(S(std::string(200, 'x').c_str())));
}

TEST_F(StringTest, SearchAndSubstrings)
{
    IKQString* text = S("hello world");
    // Find returns the match's location and length, and a miss gives location -1 with the needle's
    // length. A search range starting at 5 skips the first "o" and finds the one at 7.
    EXPECT_EQ(text->Find(S("o")), KQRange(4, 1));
    EXPECT_EQ(text->Find(S("o"), KQRange(5, 6)), KQRange(7, 1));
    EXPECT_EQ(text->Find(S("xyz")), KQRange(-1, 3));
    EXPECT_EQ(text->Find(S("world"), KQRange(0, 10)), KQRange(-1, 5)); // Must end inside the range.
    EXPECT_TRUE(text->HasPrefix(S("hell")));
    EXPECT_FALSE(text->HasPrefix(S("hello world and more")));
    EXPECT_TRUE(text->HasSuffix(S("world")));
    EXPECT_FALSE(text->HasSuffix(S("worl")));
    EXPECT_EQ(Text(text->SubString(6)), "world");
    EXPECT_EQ(Text(text->SubString(0, 5)), "hello");
    EXPECT_TRUE(text->SubString(2, 2)->IsEmpty());
    EXPECT_EQ(Text(text->Concat(S("!"))), "hello world!");
    // Out-of-range messages show the end index against the bounds: 8 + 5 = 13 with a length of 11.
    EXPECT_EQ(MessageOf<base::KQOutOfRange>([&] { text->SubString(KQRange(8, 5)); }), "Index out of bounds 13  [0:11]");
    EXPECT_EQ(MessageOf<base::KQOutOfRange>([&] { text->Get(11); }), "Index out of bounds 11  [0:11]");
    EXPECT_THROW(text->Find(nullptr), base::KQNullPtr);
}

TEST_F(StringTest, CaseAndWhitespace)
{
    EXPECT_EQ(Text(S("MiXeD 1")->ToUppercase()), "MIXED 1");
    EXPECT_EQ(Text(S("MiXeD 1")->ToLowercase()), "mixed 1");
    EXPECT_EQ(Text(S(" \t\r\n pad \v\f")->TrimWhitespace()), "pad");
    IKQString* clean = S("clean");
    // TrimWhitespace returns the same object when nothing needs trimming, and all-whitespace text
    // trims to empty.
    EXPECT_EQ(clean->TrimWhitespace(), clean);
    EXPECT_EQ(Text(S("   ")->TrimWhitespace()), "");
}

TEST_F(StringTest, Numbers)
{
    // LongValue and DoubleValue skip leading spaces, stop at trailing text and give 0 for
    // non-numbers. ScanLong and ScanDouble throw KQSysError when nothing parses, the former with
    // the strtoll() message.
    EXPECT_EQ(S("  42abc")->LongValue(), 42);
    EXPECT_EQ(S("abc")->LongValue(), 0);
    EXPECT_DOUBLE_EQ(S("2.5e1")->DoubleValue(), 25.0);
    EXPECT_EQ(S("ff")->ScanLong(16), 255);
    EXPECT_DOUBLE_EQ(S("-0.5")->ScanDouble(), -0.5);
    std::string strtollText = MessageOf<system::KQSysError>([] { S("zz")->ScanLong(10); });
    EXPECT_EQ(strtollText.rfind("strtoll() failed <", 0), 0u) << strtollText;
    EXPECT_THROW(S("")->ScanDouble(), system::KQSysError);
    // Only the first 31 characters are looked at.
    EXPECT_EQ(S("1234567890123456789012345678901234")->LongValue(), INT64_MAX);
    // Thirty zeros and 1234 leave only the digit 1 among the first 31 characters, hence 1.
    EXPECT_EQ(S("0000000000000000000000000000001234")->LongValue(), 1);
}

TEST_F(StringTest, WrapperAndCopies)
{
    // Wrap takes a unit buffer together with the allocator it came from. A null buffer throws
    // KQNullPtr.
    auto* units = static_cast<unsigned short*>(base::IKQAllocator::Malloc()->Allocate(4 * sizeof(unsigned short)));
    units[0] = 'a';
    units[1] = 'b';
    units[2] = 'c';
    IKQString* wrapped = IKQString::Wrap(units, base::IKQAllocator::Malloc());
    EXPECT_EQ(Text(wrapped), "abc");
    EXPECT_THROW(IKQString::Wrap(nullptr, base::IKQAllocator::Malloc()), base::KQNullPtr);

    Ref<IKQString> copy = AdoptRef(wrapped->Copy());
    EXPECT_EQ(copy.Get(), wrapped); // Immutable strings copy by retaining.
    IKQMutableString* mutableCopy = wrapped->MutableString();
    // Copying a mutable string makes a separate immutable string and leaves the mutable one at its
    // length.
    Ref<IKQString> frozen = AdoptRef(mutableCopy->Copy());
    EXPECT_NE(frozen.Get(), static_cast<IKQString*>(mutableCopy));
    EXPECT_EQ(Text(frozen), "abc");
    EXPECT_EQ(mutableCopy->Length(), 3);

    // A literal's CharactersPtr ends with a 0 unit after its 7 characters, while
    // CharactersPtrNoCopy gives null for it.
    const unsigned short* pointer = KQSTR("literal")->CharactersPtr();
    EXPECT_EQ(pointer[0], 'l');
    EXPECT_EQ(pointer[7], 0);
    EXPECT_EQ(KQSTR("literal")->CharactersPtrNoCopy(), nullptr);
}

TEST_F(StringTest, MutableStringOperations)
{
    IKQMutableString* text = IKQMutableString::String();
    // Append, Insert and AppendChar return the string, so calls chain.
    text->Append(S("world"))->Insert(0, S("hello "))->AppendChar('!');
    EXPECT_EQ(Text(text), "hello world!");
    text->Delete(KQRange(0, 6));
    EXPECT_EQ(Text(text), "world!");
    text->Replace(KQRange(0, 5), S("there"));
    EXPECT_EQ(Text(text), "there!");
    text->AppendFormat(" %d", 7);
    EXPECT_EQ(Text(text), "there! 7");
    text->Insert(text->Length(), S("."));
    EXPECT_EQ(Text(text), "there! 7.");
    // Insert accepts the length itself as a position, appending there, but throws beyond it.
    // ReplaceAll with the string itself leaves the text unchanged.
    EXPECT_EQ(MessageOf<base::KQOutOfRange>([&] { text->Insert(20, S("x")); }), "Index out of bounds 20  [0:9]");
    text->ReplaceAll(text);
    EXPECT_EQ(Text(text), "there! 7.");
    text->Clear()->Append(S("  padded  "))->TrimWhitespace();
    EXPECT_EQ(Text(text), "padded");

    // ToImmutable moves the contents into a new immutable string and leaves the mutable one empty.
    IKQString* frozen = text->ToImmutable();
    EXPECT_EQ(Text(frozen), "padded");
    EXPECT_EQ(text->Length(), 0);
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([] { IKQMutableString::Create(-1); }), "size < 0");
}

TEST_F(StringTest, FindAndReplaceNeverRescansInsertedText)
{
    IKQMutableString* text = S("aaa")->MutableString();
    // Scanning resumes after each inserted replacement, so "aaa" with a to aa makes exactly 3
    // replacements and gives "aaaaaa".
    EXPECT_EQ(text->FindAndReplace(S("a"), S("aa")), 3);
    EXPECT_EQ(Text(text), "aaaaaa");
    IKQMutableString* none = S("bbb")->MutableString();
    EXPECT_EQ(none->FindAndReplace(S("a"), S("x")), 0);
    EXPECT_EQ(Text(none), "bbb");
    IKQMutableString* shrink = S("a--b--c")->MutableString();
    EXPECT_EQ(shrink->FindAndReplace(S("--"), S("")), 2);
    EXPECT_EQ(Text(shrink), "abc");
    EXPECT_THROW(shrink->FindAndReplace(nullptr, S("x")), base::KQNullPtr);
}

TEST_F(StringTest, BuilderGrowthAndHandOver)
{
    // The builder has 255 inline units, and 4000 appended units force a larger buffer.
    // CreateString hands the text over with a trailing 0 unit and leaves the builder empty.
    // ToString(3) then takes the first three units of the new text.
    impl::UTF16BuilderT<255> builder;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        builder.AppendAscii("ab", 2);
        expected += "ab";
    }
    builder.Insert(1, KQSTR("XYZ"), KQRange(0, 3));
    expected.insert(1, "XYZ");
    Ref<IKQString> string = AdoptRef(builder.CreateString());
    EXPECT_EQ(Text(string), expected);
    EXPECT_EQ(string->CharactersPtrNoCopy()[string->Length()], 0);
    EXPECT_EQ(builder.Length(), 0);
    builder.AppendAscii("again");
    EXPECT_EQ(Text(builder.ToString(3)), "aga");
}

TEST_F(StringTest, Utf8BuilderConvertsEveryAppend)
{
    impl::UTF8BuilderT<16> builder;
    builder.AppendAscii("caf\xE9", 4); // One byte per unit: U+00E9.
    // Units from the UTF-8 string S are encoded back to their original three bytes. The 100 x's
    // outgrow the 16-byte inline buffer.
    builder.Append(S(" \xE2\x82\xAC"));
    for (int i = 0; i < 100; ++i)
        builder.AppendAscii("x", 1);
    std::string bytes(builder.Bytes(), builder.Length());
    EXPECT_EQ(bytes, "caf\xC3\xA9 \xE2\x82\xAC" + std::string(100, 'x'));
}

}
