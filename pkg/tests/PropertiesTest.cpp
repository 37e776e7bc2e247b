/*
 * Tests the package-properties manager and its use in a ZIP package. An XML properties document is
 * read into values kept per path, with the empty path for the package. Documents of any other
 * shape are refused, and values stored before the refusal stay set. Entities are neither expanded
 * nor fetched, and the document is written back in path order with escaped text. Through
 * ZipPackageFactory, properties set on files are written into a properties entry that is dropped
 * once none remain, and the XML parser passed to openPackage is the one that reads that entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/LibXml2Parser.h"
#include "pkg/PkgPropertyMgr.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using zip::ZipPackageFactory;

// Gives the document to the manager through the shared libxml2 parser and returns whether reading
// succeeded.
bool parse(PkgPropertyMgr& properties, const std::string& text)
{
    return properties.readPropertiesFile(text.data(), text.size(), LibXml2Parser::instance());
}

// Returns "<unset>" when get finds nothing, so a missing value and an empty one can be told apart
// in expectations.
std::string value(const PkgPropertyMgr& properties, const std::string& path, int name)
{
    std::string found;
    return properties.get(path, name, found) ? found : "<unset>";
}

const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(PkgPropertyMgr, ReadsPackageAndEntryProperties)
{
    PkgPropertyMgr properties;
    // The package block sets datetime plus an unknown key "other"; the entry path starts with a
    // slash, and entry "c" has no properties.
    std::string text = std::string(kHead) +
                       "<pkgProperties xmlns=\"urn:x\">\n"
                       "  <package><prop key=\"datetime\">2024-01-02</prop><prop key=\"other\">x</prop></package>\n"
                       "  <entries>\n"
                       "    <entry path=\"/a/b.txt\"><prop key=\"mac_type\">TEXT</prop>"
                       "<prop key=\"mac_creator\">R&amp;D &#x41;</prop></entry>\n"
                       "    <entry path=\"c\"/>\n"
                       "  </entries>\n"
                       "</pkgProperties>\n";
    // The unknown key "other" does not make the document fail.
    EXPECT_TRUE(parse(properties, text));
    // The empty path names the package itself.
    EXPECT_EQ(value(properties, "", kPropDateTime), "2024-01-02");
    // Written as "/a/b.txt" in the document but looked up as "a/b.txt", so the leading slash is
    // not part of the stored path.
    EXPECT_EQ(value(properties, "a/b.txt", kPropMacType), "TEXT");
    // Text split around references reaches the handler whole.
    EXPECT_EQ(value(properties, "a/b.txt", kPropMacCreator), "R&D A");
    // An entry element with no prop children sets nothing for that path.
    EXPECT_EQ(value(properties, "c", kPropMacType), "<unset>");
}

TEST(PkgPropertyMgr, RefusesEverythingElseAndKeepsWhatCameBefore)
{
    struct Row {
        const char* name;
        const char* body;
        // Shows how far each refused document got before it was refused: "<unset>" means the
        // package datetime was never stored.
        const char* keptPackageDate;  // the package's "datetime" afterwards
    };
    // second_entries keeps nothing because its package block comes after the refused second
    // entries element. malformed ends without closing its root, yet the 8 read before that point
    // stays set.
    const Row rows[] = {
        {"wrong_root", "<properties><package/></properties>", "<unset>"},
        {"second_package",
         "<pkgProperties><package><prop key=\"datetime\">1</prop></package>"
         "<package><prop key=\"datetime\">2</prop></package></pkgProperties>",
         "1"},
        {"second_entries", "<pkgProperties><entries/><entries/><package><prop key=\"datetime\">3</prop></package>"
                           "</pkgProperties>",
         "<unset>"},
        {"entry_outside_entries",
         "<pkgProperties><package><prop key=\"datetime\">4</prop></package><entry path=\"a\"/></pkgProperties>", "4"},
        {"entry_without_path", "<pkgProperties><entries><entry/></entries></pkgProperties>", "<unset>"},
        {"entry_with_empty_path", "<pkgProperties><entries><entry path=\"\"/></entries></pkgProperties>", "<unset>"},
        {"prop_without_key", "<pkgProperties><package><prop>5</prop></package></pkgProperties>", "<unset>"},
        {"prop_in_entries", "<pkgProperties><entries><prop key=\"datetime\">6</prop></entries></pkgProperties>",
         "<unset>"},
        {"element_in_prop",
         "<pkgProperties><package><prop key=\"datetime\">7<b/></prop></package></pkgProperties>", "7"},
        {"unknown_element", "<pkgProperties><package><extra/></package></pkgProperties>", "<unset>"},
        {"second_root", "<pkgProperties/><pkgProperties/>", "<unset>"},
        {"malformed", "<pkgProperties><package><prop key=\"datetime\">8</prop></package>", "8"},
    };
    // A new manager for each row, so values never carry over between documents.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PkgPropertyMgr properties;
        // Every row must be refused, whatever it managed to store first.
        EXPECT_FALSE(parse(properties, std::string(kHead) + row.body));
        EXPECT_EQ(value(properties, "", kPropDateTime), row.keptPackageDate);
    }
}

TEST(PkgPropertyMgr, EntitiesAreNeitherExpandedNorFetched)
{
    test::TempDir folder;
    test::writeFile(folder.file("secret.txt"), "SECRET");
    // An external entity naming a file that holds SECRET, used as the datetime value.
    const std::string external = std::string(kHead) + "<!DOCTYPE pkgProperties [<!ENTITY x SYSTEM \"file://" +
                                 folder.file("secret.txt") +
                                 "\">]><pkgProperties><package><prop key=\"datetime\">&x;</prop></package>"
                                 "</pkgProperties>";
    PkgPropertyMgr fromExternal;
    parse(fromExternal, external);
    // Only the stored value is checked, not the parse result: whether or not the document is
    // accepted, the file's content must not arrive in it.
    EXPECT_EQ(value(fromExternal, "", kPropDateTime).find("SECRET"), std::string::npos);

    // A chain of entity declarations a through k, with k referenced in the datetime value.
    std::string laughs = std::string(kHead) + "<!DOCTYPE pkgProperties [<!ENTITY a \"aaaaaaaaaa\">";
    for (char name = 'b'; name <= 'k'; ++name)
        laughs += std::string("<!ENTITY ") + name + " \"" + std::string(10, '&') + "\">";
    laughs += "]><pkgProperties><package><prop key=\"datetime\">&k;</prop></package></pkgProperties>";
    PkgPropertyMgr fromLaughs;
    // This document must be refused, and whatever was stored must stay under 100 bytes.
    EXPECT_FALSE(parse(fromLaughs, laughs));
    EXPECT_LT(value(fromLaughs, "", kPropDateTime).size(), 100u);
}

TEST(PkgPropertyMgr, WritesTheDocumentInPathOrder)
{
    PkgPropertyMgr properties;
    // Set out of order: z.txt before a.txt, and b.txt with only the archive comment.
    properties.set("z.txt", kPropMacType, "TEXT");
    properties.set("a.txt", kPropDateTime, "2024-01-02 <noon> & \"later\"");
    properties.set("a.txt", kPropMacCreator, "ttxt");
    properties.set("b.txt", kPropArchiveComment, "not generic, not written");
    // Entries come out sorted by path, each with its props on separate lines. <, >, & and " in
    // values become entity references. The package block is empty, and b.txt does not appear
    // because the archive comment is not written.
    const std::string expected = std::string(kHead) +
                                 "<pkgProperties xmlns=\"urn:talvo:zpk:pkgproperties:1.0\">\n"
                                 "<package/>\n"
                                 "<entries>\n"
                                 "<entry path=\"a.txt\">\n"
                                 "<prop key=\"datetime\">2024-01-02 &lt;noon&gt; &amp; &quot;later&quot;</prop>\n"
                                 "<prop key=\"mac_creator\">ttxt</prop>\n"
                                 "</entry>\n"
                                 "<entry path=\"z.txt\">\n"
                                 "<prop key=\"mac_type\">TEXT</prop>\n"
                                 "</entry>\n"
                                 "</entries>\n"
                                 "</pkgProperties>\n";
    EXPECT_EQ(properties.writePropertiesFile(), expected);

    // What is written reads back to the same properties.
    PkgPropertyMgr again;
    // Reading the written text back gives the same unescaped value.
    EXPECT_TRUE(parse(again, expected));
    EXPECT_EQ(value(again, "a.txt", kPropDateTime), "2024-01-02 <noon> & \"later\"");
    EXPECT_EQ(value(again, "z.txt", kPropMacType), "TEXT");
}

TEST(PkgPropertyMgr, PackagePropertiesSurviveWriting)
{
    PkgPropertyMgr properties;
    // The empty path stores a package property, which is written inside the package block.
    properties.set("", kPropDateTime, "today");
    std::string text = properties.writePropertiesFile();
    // Only this fragment is checked, wherever it appears in the document.
    EXPECT_NE(text.find("<package>\n<prop key=\"datetime\">today</prop>\n</package>\n"), std::string::npos);
    PkgPropertyMgr again;
    EXPECT_TRUE(parse(again, text));
    EXPECT_EQ(value(again, "", kPropDateTime), "today");
}

// Replays one fixed event sequence whatever the input, so a property can only come from it if the
// package used this parser. seen keeps the bytes it was handed.
class RecordingParser final : public IXMLParser {
public:
    bool parse(const char* data, std::size_t size, IXMLParser_EventHandler& handler) override
    {
        seen.assign(data, size);
        XMLAttributes none;
        XMLAttributes path = {{"path", "a.txt"}};
        XMLAttributes key = {{"key", "mac_type"}};
        // The && chain stops at the first handler call that returns false, and that false becomes
        // the parse result.
        return handler.startElement("pkgProperties", none) && handler.startElement("entries", none) &&
               handler.startElement("entry", path) && handler.startElement("prop", key) &&
               handler.characterData("FROM") && handler.endElement("prop") && handler.endElement("entry") &&
               handler.endElement("entries") && handler.endElement("pkgProperties");
    }
    std::string seen;
};

class PkgProperties : public testing::Test {
protected:
    // Points XDG_CACHE_HOME, overwriting any value, at a folder under this test's temporary folder
    // before each test.
    void SetUp() override { ::setenv("XDG_CACHE_HOME", m_folder.file("cache").c_str(), 1); }
    test::TempDir m_folder;
};

TEST_F(PkgProperties, GenericPropertiesGoToThePropertiesFileAndBack)
{
    const std::string path = m_folder.file("p.zip");
    test::writeFile(path, test::conformingArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}}));
    // Opened for both reading and writing, so changes made between beginUpdate and endUpdate are
    // saved.
    SPRefType<IPackage> package =
        ZipPackageFactory::getInstance()->openPackage(path, std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    package->getFile("a.txt", false)->setProperty(kPropMacType, "TEXT");
    package->getFile("b.txt", false)->setProperty(kPropDateTime, "2024");
    package->endUpdate();
    package->close();

    // Reopening reads only what close wrote, so the values below come from the properties entry in
    // the archive.
    SPRefType<IPackage> reopened = test::openForReading(path);
    ASSERT_TRUE(reopened->entryExists(PkgPropertyMgr::kPropertiesFileName));
    std::string found;
    ASSERT_TRUE(reopened->getFile("a.txt", false)->getProperty(kPropMacType, found));
    EXPECT_EQ(found, "TEXT");
    ASSERT_TRUE(reopened->getFile("b.txt", false)->getProperty(kPropDateTime, found));
    EXPECT_EQ(found, "2024");
    reopened->close();

    // Without generic properties the file goes away.
    package = ZipPackageFactory::getInstance()->openPackage(path, std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    package->getFile("a.txt", false)->setProperty(kPropMacType, "");
    package->getFile("b.txt", false)->remove();
    package->endUpdate();
    // The properties entry is gone as soon as endUpdate finishes, before any close.
    EXPECT_FALSE(package->entryExists(PkgPropertyMgr::kPropertiesFileName));
    // The empty value cleared the property rather than storing an empty string.
    EXPECT_FALSE(package->getFile("a.txt", false)->getProperty(kPropMacType, found));
}

TEST_F(PkgProperties, ThePackagesParserReadsTheFile)
{
    const std::string path = m_folder.file("p.zip");
    // The properties entry holds only "<any/>", so mac_type FROM can only come from
    // RecordingParser's events.
    test::writeFile(path, test::conformingArchive({{"a.txt", "alpha"}, {"META-INF/pkgproperties.xml", "<any/>"}}));
    RecordingParser parser;
    SPRefType<IPackage> package =
        ZipPackageFactory::getInstance()->openPackage(path, std::ios::in, nullptr, nullptr, &parser);
    // The parser received exactly the entry's bytes.
    EXPECT_EQ(parser.seen, "<any/>");
    std::string found;
    ASSERT_TRUE(package->getFile("a.txt", false)->getProperty(kPropMacType, found));
    EXPECT_EQ(found, "FROM");
}

} // namespace
} // namespace pkg
