/*
 * Unit tests for Config, each loaded from a StartupOptions.xml written under a fresh temporary
 * directory that also serves as the configuration's base folder. They check how ExpandPath
 * resolves ~, bracketed environment names and relative paths. They check how a platform section
 * overrides top-level entries while maps merge key by key, the defaults when entries are absent,
 * and when wrongly typed entries throw KQBadCast.
 */
#include "AgentFixture.h"

#include <filesystem>

#include <kqfoundation/system/IKQEnvironment.h>
#include <talvo_kta/Config.h>

using namespace kqfoundation;
using talvo_kta::Config;

namespace {

class ConfigTest : public kqtest::PoolTest {
protected:
    Ref<Config> Load(const std::string& entries)
    {
        std::filesystem::create_directories(m_dir.File("configuration"));
        kqtest::WriteFileBytes(m_dir.File("configuration/StartupOptions.xml"), kqtest::ConfigXml(entries));
        // The directory given to Config is the base that relative paths in ExpandPath resolve
        // against; see "data" below.
        return AdoptRef(new Config(data::IKQString::UTF8String(m_dir.Path().c_str())));
    }
    static std::string Entry(const std::string& key, const std::string& value)
    {
        return "<kqentry key=\"" + key + "\">" + value + "</kqentry>";
    }
    std::string Expand(Config* config, const char* value)
    {
        return kqtest::Text(config->ExpandPath(data::IKQString::UTF8String(value)));
    }

    kqtest::TempDir m_dir;
};

TEST_F(ConfigTest, PathExpressions)
{
    Ref<Config> config = Load("");
    system::IKQEnvironment* environment = system::IKQEnvironment::Instance();
    std::string home = kqtest::Text(environment->UserHome());
    std::string appData = kqtest::Text(environment->GetAppDataDirectory(nullptr));
    std::string homeVariable = kqtest::Text(environment->Get(KQSTR("HOME"), KQSTR("")));
    EXPECT_EQ(Expand(config, "~/x"), home + "/x");
    EXPECT_EQ(Expand(config, "[APPDATA]/x"), appData + "/x");
    // The bracket name matches in lower case, and nothing is inserted between the expansion and
    // the text that follows it.
    EXPECT_EQ(Expand(config, "[appdata]x"), appData + "x");
    // [HOME] reads the HOME variable, while ~ uses the environment's UserHome.
    EXPECT_EQ(Expand(config, "[HOME]/x"), homeVariable + "/x");
    // A bracket that is never closed is left as it is.
    EXPECT_EQ(Expand(config, "[HOME"), "[HOME");
    EXPECT_EQ(Expand(config, "data"), m_dir.Path() + "/data");
    EXPECT_EQ(Expand(config, "/abs/path"), "/abs/path");
    EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { Expand(config, "[OSTREL_TEST_SURELY_UNSET]/x"); }),
        "Env not set: 'OSTREL_TEST_SURELY_UNSET'");
}

TEST_F(ConfigTest, PlatformSectionWinsAndMapsMerge)
{
    Ref<Config> config = Load(
        Entry("keepAliveTime", "<kqint>7</kqint>")
        + Entry("environment", "<kqmap>" + Entry("A", "<kqstring>top</kqstring>") + Entry("B", "<kqstring>top</kqstring>") + "</kqmap>")
        + Entry("platform", "<kqmap>" + Entry("linux", "<kqmap>" + Entry("keepAliveTime", "<kqint>9</kqint>")
            + Entry("environment", "<kqmap>" + Entry("B", "<kqstring>linux</kqstring>") + Entry("C", "<kqstring>linux</kqstring>") + "</kqmap>")
            + "</kqmap>") + Entry("macosx", "<kqmap>" + Entry("keepAliveTime", "<kqint>1</kqint>") + "</kqmap>") + "</kqmap>"));
    // The linux section's 9 wins over the top-level 7, and the macosx section's 1 is not used.
    EXPECT_EQ(config->KeepAliveTime(), 9);
    data::IKQMap* environment = config->Environment();
    // A comes from the top level, B is overridden by linux, and C is added by linux, making 3
    // keys.
    EXPECT_EQ(environment->Count(), 3);
    EXPECT_EQ(kqtest::Describe(environment->Get(KQSTR("A"))), "top");
    EXPECT_EQ(kqtest::Describe(environment->Get(KQSTR("B"))), "linux");
    EXPECT_EQ(kqtest::Describe(environment->Get(KQSTR("C"))), "linux");
}

TEST_F(ConfigTest, DefaultsWithoutPlatformEntries)
{
    // A "platform" map without an entry for this system behaves like none.
    Ref<Config> config = Load(Entry("platform", "<kqmap>" + Entry("macosx", "<kqmap/>") + "</kqmap>"));
    EXPECT_EQ(config->KeepAliveTime(), 5);
    EXPECT_EQ(config->Environment()->Count(), 0);
    EXPECT_EQ(config->SystemProperties()->Count(), 0);
    EXPECT_EQ(kqtest::Text(config->WorkingDir()), kqtest::Text(system::IKQEnvironment::Instance()->WorkingDirectory()));
}

TEST_F(ConfigTest, WrongTypesThrow)
{
    Ref<Config> config = Load(Entry("keepAliveTime", "<kqstring>5</kqstring>") + Entry("environment", "<kqlist/>"));
    // A wrong type fails only when the entry is read, while a wrongly typed platform entry already
    // fails in Load.
    EXPECT_THROW(config->KeepAliveTime(), base::KQBadCast);
    EXPECT_THROW(config->Environment(), base::KQBadCast);
    EXPECT_THROW(Load(Entry("platform", "<kqstring>x</kqstring>")), base::KQBadCast);
}

}
