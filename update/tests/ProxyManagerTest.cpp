#include <update/ProxyCredentials.h>
#include <update/ProxyManager.h>

#include "ProxyTestEnvironment.h"
#include "http/ProxyAnswer.h"

#include <ostream>

namespace {

using kqtest::Text;
using namespace talvo_kta;
using updatetest::ProxyEnvironment;

// What a walk over libproxy's answers should give.
struct WalkCase {
    const char* name;
    std::vector<std::string> answers;
    const char* proxyText; // null: no proxy
    const char* username;
    const char* password;
};

std::ostream& operator<<(std::ostream& out, const WalkCase& row)
{
    return out << row.name;
}

class ProxyWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    kqfoundation::base::AutoReleasePoolScope m_pool;
};

TEST_P(ProxyWalk, FirstHttpProxyWins)
{
    const WalkCase& row = GetParam();
    IProxySettings* settings = ProxyManagerLinux::SettingsFromAnswers(row.answers);
    if (!row.proxyText) {
        EXPECT_EQ(settings, nullptr);
        return;
    }
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Text(settings->ProxyText()), row.proxyText);
    auto textOrEmpty = [](IKQString* s) { return s ? Text(s) : std::string("<null>"); };
    EXPECT_EQ(textOrEmpty(settings->GetProxyUsername()), row.username);
    EXPECT_EQ(textOrEmpty(settings->GetProxyPassword()), row.password);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProxyWalk,
    ::testing::Values(
        WalkCase { "Empty", {}, nullptr, "", "" },
        WalkCase { "DirectOnly", { "direct://" }, nullptr, "", "" },
        WalkCase { "DirectThenHttp", { "direct://", "http://proxy.example:3128" }, "proxy.example:3128", "<null>", "<null>" },
        WalkCase { "HttpThenDirect", { "http://first:1", "direct://" }, "first:1", "<null>", "<null>" },
        WalkCase { "NoPortMeansEighty", { "http://proxyhost" }, "proxyhost:80", "<null>", "<null>" },
        WalkCase { "HttpsProxy", { "https://secure.example:8443/" }, "secure.example:8443", "<null>", "<null>" },
        WalkCase { "SocksSkipped", { "socks5://127.0.0.1:1080", "http://after:8080" }, "after:8080", "<null>", "<null>" },
        WalkCase { "OnlySocks", { "socks://a:1", "socks4://b:2" }, nullptr, "", "" },
        WalkCase { "GarbageSkipped", { "not a url", "http://h:99999", "http://ok:81" }, "ok:81", "<null>", "<null>" },
        WalkCase { "NotUtf8Skipped", { "http://b\xFF\xFE" "ad:1", "http://ok:82" }, "ok:82", "<null>", "<null>" },
        WalkCase { "CredentialsOfTheAddress", { "http://u%40corp:p%3Aw@proxy:3128" }, "proxy:3128", "u@corp", "p:w" },
        WalkCase { "UserWithoutPassword", { "http://solo@proxy:3128" }, "proxy:3128", "solo", "<null>" },
        WalkCase { "Ipv6Host", { "http://[::1]:3128" }, "[::1]:3128", "<null>", "<null>" }),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

class ProxyManagerTest : public kqtest::PoolTest {
protected:
    ~ProxyManagerTest() override { ProxyCredentials::Clear(); }

    IProxySettings* Lookup(const char* url)
    {
        return IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(IKQString::UTF8String(url));
    }
};

TEST_F(ProxyManagerTest, StoredCredentialsFillInWhenTheAddressHasNone)
{
    ProxyCredentials::Set(KQSTR("stored"), KQSTR("storedpw"));
    IProxySettings* settings = ProxyManagerLinux::SettingsFromAnswers({ "http://proxy:1" });
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Text(settings->GetProxyUsername()), "stored");
    EXPECT_EQ(Text(settings->GetProxyPassword()), "storedpw");

    settings = ProxyManagerLinux::SettingsFromAnswers({ "http://own:ownpw@proxy:1" });
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Text(settings->GetProxyUsername()), "own");
    EXPECT_EQ(Text(settings->GetProxyPassword()), "ownpw");
}

TEST_F(ProxyManagerTest, NullOrEmptyUrlHasNoProxy)
{
    ProxyEnvironment environment({ { "http_proxy", "http://127.0.0.1:3128" } });
    EXPECT_EQ(IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(nullptr), nullptr);
    EXPECT_EQ(IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(KQSTR("")), nullptr);
}

TEST_F(ProxyManagerTest, EnvironmentDecides)
{
    {
        ProxyEnvironment environment;
        EXPECT_EQ(Lookup("http://updates.example/manifest.xml"), nullptr);
    }
    {
        ProxyEnvironment environment({ { "http_proxy", "http://10.1.2.3:3128" } });
        IProxySettings* settings = Lookup("http://updates.example/manifest.xml");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(Text(settings->ProxyText()), "10.1.2.3:3128");
    }
    {
        ProxyEnvironment environment({ { "http_proxy", "http://10.1.2.3:3128" }, { "https_proxy", "http://10.9.9.9:8080" } });
        IProxySettings* settings = Lookup("https://updates.example/manifest.xml");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(Text(settings->ProxyText()), "10.9.9.9:8080");
    }
    {
        ProxyEnvironment environment({ { "http_proxy", "http://10.1.2.3:3128" }, { "no_proxy", "updates.example,127.0.0.1" } });
        EXPECT_EQ(Lookup("http://updates.example/manifest.xml"), nullptr);
        EXPECT_EQ(Lookup("http://127.0.0.1:8080/x"), nullptr);
        EXPECT_NE(Lookup("http://other.example/"), nullptr);
    }
}

TEST_F(ProxyManagerTest, ProxyScriptDecides)
{
    updatetest::PacServer pac(
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"direct.example\") return \"DIRECT\";\n"
        "  if (host == \"socks.example\") return \"SOCKS 127.0.0.1:1080\";\n"
        "  return \"PROXY 10.4.4.4:3128; DIRECT\";\n"
        "}\n");
    ProxyEnvironment environment({ { "http_proxy", pac.PacUrl() } });
    IProxySettings* settings = Lookup("http://routed.example/file");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Text(settings->ProxyText()), "10.4.4.4:3128");
    EXPECT_EQ(Lookup("http://direct.example/file"), nullptr);
    EXPECT_EQ(Lookup("http://socks.example/file"), nullptr);
    EXPECT_GE(pac.Fetches(), 3u);
}

}
