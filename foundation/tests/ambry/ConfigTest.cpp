/*
 * Tests that KQConfig turns an XML document into a tree of maps, lists, strings, numbers, booleans
 * and null, and checks its exact error messages. It also covers hostile input: entity bombs,
 * external and network entities, oversized files and deep nesting, each of which must fail or
 * leave the reference as literal text. Most cases go through ParseValue, which wraps one value
 * element in a full document with the standard document type.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kqfoundation/ambry/Config.h>
#include <kqfoundation/ambry/KQConfig.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQNumber.h>

using namespace kqfoundation;
using namespace kqfoundation::ambry;
using kqtest::Text;

namespace {

// The document type built from Config's public and system identifiers; it is the default prolog,
// under which undeclared entities are allowed.
const std::string kDoctype = std::string("<!DOCTYPE kqconfig PUBLIC \"") + Config::kDtdPublicId + "\" \"" + Config::kDtdSystemId + "\">\n";

class ConfigTest : public kqtest::PoolTest {
protected:
    IKQType* Parse(const std::string& xml)
    {
        // The byte count is narrowed to int32_t, so documents here must stay below 2 GiB.
        return KQConfig::ParseData(data::IKQData::Data(xml.data(), static_cast<int32_t>(xml.size())));
    }
    // A document holding one value element.
    IKQType* ParseValue(const std::string& value, const std::string& prolog = kDoctype)
    {
        return Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog + "<kqconfig version=\"1.0\">" + value + "</kqconfig>");
    }
    std::string StringValue(const std::string& value, const std::string& prolog = kDoctype)
    {
        // EXPECT_NE records a failure but lets the test go on, and an empty string is returned so
        // the comparison that follows fails readably.
        auto* string = KQCast<data::IKQString>(ParseValue(value, prolog));
        EXPECT_NE(string, nullptr);
        return string ? Text(string) : "";
    }
    std::string Failure(const std::string& xml)
    {
        // Returns the message of the KQException thrown; MessageOf fails the test when nothing or
        // another class is thrown.
        return kqtest::MessageOf<base::KQException>([&] { Parse(xml); });
    }
};

data::IKQMap* AsMap(IKQType* value)
{
    auto* map = KQCast<data::IKQMap>(value);
    EXPECT_NE(map, nullptr);
    return map;
}

TEST_F(ConfigTest, EveryValueKindBuildsTheMatchingTree)
{
    // The 9000000000 entry exceeds 32 bits, so it checks that integers are read as 64-bit values;
    // the comment and whitespace between list items must add no items.
    IKQType* value = ParseValue(R"(
        <kqmap>
          <kqentry key="name"><kqstring>Ostrel</kqstring></kqentry>
          <kqentry key="count"><kqint>-42</kqint></kqentry>
          <kqentry key="big"><kqint>9000000000</kqint></kqentry>
          <kqentry key="ratio"><kqfloat>0.25</kqfloat></kqentry>
          <kqentry key="items">
            <kqlist>
              <kqtrue/> <!-- a comment between values -->
              <kqfalse/>
              <kqnull/>
              <kqlist/>
              <kqmap/>
            </kqlist>
          </kqentry>
        </kqmap>)");
    data::IKQMap* map = AsMap(value);
    ASSERT_NE(map, nullptr);
    // The parsed map is expected to be mutable, not just readable.
    EXPECT_NE(KQCast<data::IKQMutableMap>(value), nullptr);
    EXPECT_EQ(map->Count(), 5);
    EXPECT_EQ(Text(static_cast<data::IKQString*>(map->Get(KQSTR("name")))), "Ostrel");
    EXPECT_EQ(static_cast<data::IKQNumber*>(map->Get(KQSTR("count")))->LongValue(), -42);
    EXPECT_EQ(static_cast<data::IKQNumber*>(map->Get(KQSTR("big")))->LongValue(), 9000000000LL);
    EXPECT_EQ(static_cast<data::IKQNumber*>(map->Get(KQSTR("ratio")))->DoubleValue(), 0.25);
    auto* items = KQCast<data::IKQMutableList>(map->Get(KQSTR("items")));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->Count(), 5);
    // True, False and Null are shared instances, so pointer comparison is enough.
    EXPECT_EQ(items->Get(0), data::IKQBool::True());
    EXPECT_EQ(items->Get(1), data::IKQBool::False());
    EXPECT_EQ(items->Get(2), data::IKQNull::Null());
    EXPECT_EQ(static_cast<data::IKQList*>(items->Get(3))->Count(), 0);
    EXPECT_EQ(AsMap(items->Get(4))->Count(), 0);
}

TEST_F(ConfigTest, MapEntries)
{
    // Six elements give three entries: the duplicate key keeps its first value, and the keyless
    // entry and the non-kqentry element are dropped.
    data::IKQMap* map = AsMap(ParseValue(R"(
        <kqmap>
          <kqentry key="twice"><kqint>1</kqint></kqentry>
          <kqentry key="twice"><kqint>2</kqint></kqentry>
          <kqentry><kqint>3</kqint></kqentry>
          <other key="ignored"><kqint>4</kqint></other>
          <kqentry key="a&amp;b &#x41;"><kqstring>attribute entities</kqstring></kqentry>
          <kqentry key="later">text first <kqint>5</kqint><kqint>6</kqint></kqentry>
        </kqmap>)"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Count(), 3);
    EXPECT_EQ(static_cast<data::IKQNumber*>(map->Get(KQSTR("twice")))->LongValue(), 1); // The first entry wins.
    // Entity and character references in the key attribute are decoded: a&amp;b &#x41; becomes a&b
    // A.
    EXPECT_NE(map->Get(KQSTR("a&b A")), nullptr);
    // Text before the value is skipped, and only the first value element counts: 5, not 6.
    EXPECT_EQ(static_cast<data::IKQNumber*>(map->Get(KQSTR("later")))->LongValue(), 5);
    // An entry with text but no value element is an error, even in a document that has no document
    // type and no version.
    EXPECT_EQ(Failure("<kqconfig><kqmap><kqentry key=\"empty\">only text</kqentry></kqmap></kqconfig>"), "Bad XML");
}

TEST_F(ConfigTest, NumbersParseTheirLeadingDigits)
{
    // Only leading digits are read and trailing characters are ignored: 12x gives 12, surrounding
    // whitespace is skipped, and 1.5e3kg gives 1500.
    EXPECT_EQ(static_cast<data::IKQNumber*>(ParseValue("<kqint>12x</kqint>"))->LongValue(), 12);
    EXPECT_EQ(static_cast<data::IKQNumber*>(ParseValue("<kqint>\n  7\n</kqint>"))->LongValue(), 7);
    EXPECT_EQ(static_cast<data::IKQNumber*>(ParseValue("<kqfloat>1.5e3kg</kqfloat>"))->DoubleValue(), 1500.0);
    // rfind with position 0 tests that the message starts with the prefix. No digits at all, or an
    // empty element, makes the conversion fail with a KQSysError.
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { ParseValue("<kqint>x</kqint>"); }).rfind("strtoll() failed <", 0), 0u);
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { ParseValue("<kqfloat>abc</kqfloat>"); }).rfind("strtod() failed <", 0), 0u);
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { ParseValue("<kqint/>"); }).rfind("strtoll() failed <", 0), 0u);
}

TEST_F(ConfigTest, TextJoinsCharactersAndReferences)
{
    struct Row {
        std::string element;
        std::string expected;
    } rows[] = {
        { "<kqstring>&#x41;&amp;&foo;</kqstring>", "A&&foo;" },
        { "<kqstring>&lt;&gt;&apos;&quot;&#65;&#x263A;</kqstring>", "<>'\"A\xE2\x98\xBA" },
        { "<kqstring>&#x1F600;</kqstring>", "\xF0\x9F\x98\x80" }, // A surrogate pair inside.
        { "<kqstring>a<!-- no -->b<?pi no?>c<nested>no</nested>d</kqstring>", "abcd" },
        { "<kqstring><![CDATA[<raw & text>]]></kqstring>", "<raw & text>" },
        { "<kqstring>  spaced\n  out  </kqstring>", "  spaced\n  out  " },
        { "<kqstring/>", "" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(StringValue(row.element), row.expected) << row.element;
    // Without a document type every entity must be declared: an unknown one is an error.
    EXPECT_EQ(Failure("<kqconfig><kqstring>&foo;</kqstring></kqconfig>"), "Failed to parse XML");
}

TEST_F(ConfigTest, DeclaredEntitiesStayReferences)
{
    std::string prolog = "<!DOCTYPE kqconfig [ <!ENTITY name \"expanded\"> ]>\n";
    // An internal entity that is declared is still left as its reference rather than replaced by
    // its value.
    EXPECT_EQ(StringValue("<kqstring>[&name;]</kqstring>", prolog), "[&name;]");
}

TEST_F(ConfigTest, StructuralErrors)
{
    struct Row {
        std::string xml;
        std::string expected;
    } rows[] = {
        { "<config><kqint>1</kqint></config>", "Bad XML: no root element" },
        { "<?xml version=\"1.0\"?><!-- only a comment --><other/>", "Bad XML: no root element" },
        { "<kqconfig version=\"9.9\">   </kqconfig>", "Bad XML" },
        { "<kqconfig><kqdata>AAAA</kqdata></kqconfig>", "Bad XML: unknown tag 'kqdata'" },
        { "<kqconfig><kqlist><kqint>1</kqint><kqbool/></kqlist></kqconfig>", "Bad XML: unknown tag 'kqbool'" },
        { "<kqconfig><kqint>1</kqint>", "Failed to parse XML" },
        { "", "Failed to parse XML" },
        { "not xml at all", "Failed to parse XML" },
        { "<kqconfig><kqstring>caf\xE9</kqstring></kqconfig>", "Failed to parse XML" }, // Latin-1, not UTF-8.
        { "<kqconfig><kqstring>\xC3\x28</kqstring></kqconfig>", "Failed to parse XML" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Failure(row.xml), row.expected) << row.xml;
    // The message is not checked: this only requires a KQNullPtr for null data.
    kqtest::MessageOf<base::KQNullPtr>([] { KQConfig::ParseData(nullptr); });
}

TEST_F(ConfigTest, EntityExpansionBombsAreNotExpanded)
{
    // Nine levels, each made of ten references to the previous level, would expand &lol9; to 10^9
    // copies of lol, about 3 GB.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE kqconfig [\n <!ENTITY lol \"lol\">\n";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        std::string name = "lol" + std::to_string(level);
        bomb += " <!ENTITY " + name + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&" + previous + ";";
        bomb += "\">\n";
        previous = name;
    }
    bomb += "]>\n<kqconfig><kqstring>&lol9;</kqstring></kqconfig>";
    // Either outcome passes: the reference kept as literal text, or a parse failure; an expansion
    // attempt would run out of memory or time.
    try {
        IKQType* value = Parse(bomb);
        EXPECT_EQ(Text(KQCast<data::IKQString>(value)), "&lol9;");
    } catch (const base::KQException& error) {
        EXPECT_EQ(Text(error.What()), "Failed to parse XML");
    }
}

TEST_F(ConfigTest, ExternalEntitiesAreNeverLoaded)
{
    kqtest::TempDir dir;
    kqtest::WriteFileBytes(dir.File("secret"), "SECRET");
    // The entity names a local file; passing requires that its content never appears as the value.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE kqconfig [ <!ENTITY xxe SYSTEM \"file://" + dir.File("secret")
        + "\"> ]>\n<kqconfig><kqstring>&xxe;</kqstring></kqconfig>";
    try {
        EXPECT_EQ(Text(KQCast<data::IKQString>(Parse(xml))), "&xxe;");
    } catch (const base::KQException& error) {
        EXPECT_EQ(Text(error.What()), "Failed to parse XML");
    }
}

TEST_F(ConfigTest, NothingIsFetchedFromTheNetwork)
{
    // Non-blocking, so the later accept returns at once instead of hanging when no connection is
    // pending.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // Both the external DTD and an entity point at the listener, so loading either one would leave
    // a pending connection.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE kqconfig SYSTEM \"" + base + "/config.dtd\" [ <!ENTITY remote SYSTEM \""
        + base + "/entity\"> ]>\n<kqconfig><kqlist><kqstring>&remote;</kqstring></kqlist></kqconfig>";
    try {
        Parse(xml);
    } catch (const base::KQException& error) {
        EXPECT_EQ(Text(error.What()), "Failed to parse XML");
    }
    // Any connect attempt would sit in the listen backlog and make accept succeed.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0); // Nobody knocked.
    close(listener);
}

TEST_F(ConfigTest, OversizedDocumentsAreRefusedUnread)
{
    kqtest::TempDir dir;
    std::string path = dir.File("huge.xml");
    kqtest::WriteFileBytes(path, "<kqconfig><kqstring>");
    // truncate extends the file sparsely to 100 × 1024 × 1024 = 104857600 bytes, so the size check
    // must refuse it before reading.
    ASSERT_EQ(truncate(path.c_str(), 100LL * 1024 * 1024), 0); // Sparse: 100 MB of nothing.
    EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { KQConfig::ReadFile(data::IKQString::UTF8String(path.c_str())); }),
        "Failed to parse XML");

    // One byte over the limit is enough for in-memory data to be refused too.
    std::string big(KQConfig::kMaxDocumentBytes + 1, ' ');
    EXPECT_EQ(Failure(big), "Failed to parse XML");
}

TEST_F(ConfigTest, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    std::string xml = "<kqconfig>";
    // 5000 nested lists must hit a depth limit and fail as a parse error.
    for (int i = 0; i < 5000; ++i)
        xml += "<kqlist>";
    for (int i = 0; i < 5000; ++i)
        xml += "</kqlist>";
    xml += "</kqconfig>";
    EXPECT_EQ(Failure(xml), "Failed to parse XML");
}

TEST_F(ConfigTest, ReadFileParsesTheShippedStartupOptions)
{
    // OSTREL_SOURCE_DIR is a build-time macro pointing at the source tree, so the shipped
    // configuration file is read as installed.
    data::IKQMap* options = AsMap(KQConfig::ReadFile(KQSTR(OSTREL_SOURCE_DIR "/configuration/StartupOptions.xml")));
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(static_cast<data::IKQNumber*>(options->Get(KQSTR("keepAliveTime")))->LongValue(), 5);
    data::IKQMap* platform = AsMap(options->Get(KQSTR("platform")));
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(platform->Get(KQSTR("linux")), nullptr);
    // The message carries errno 2 from the failed stat call.
    EXPECT_EQ(kqtest::MessageOf<io::KQFileNotFound>([] { KQConfig::ReadFile(KQSTR("/no/such/StartupOptions.xml")); }),
        "stat('/no/such/StartupOptions.xml') failed <2: No such file or directory>");
}

}
