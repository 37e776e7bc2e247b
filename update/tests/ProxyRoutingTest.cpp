// Requests through a real forward proxy chosen by the environment or a proxy
// script: each goes where the settings say, and no password reaches the log.

#include <update/HttpConnection.h>
#include <update/ProxyCredentials.h>
#include <update/TlsOptions.h>
#include <update/ZorbUpdateUtils.h>

#include "ProxyTestEnvironment.h"
#include "TinyProxy.h"

#include <kqfoundation/system/IKQEnvironment.h>

#include <wexa/HttpException.h>

namespace {

using kqtest::Text;
using namespace talvo_kta;
using updatetest::Count;
using updatetest::LogCapture;
using updatetest::PacServer;
using updatetest::ProxyEnvironment;
using updatetest::TinyProxy;
using wexa::testing::RecordedRequest;
using wexa::testing::ScriptedResponse;
using wexa::testing::TestHttpServer;

constexpr const char* kUser = "updater";
constexpr const char* kPassword = "pr0xyS3cretW0rd";
// Base 64 of "updater:pr0xyS3cretW0rd", as a Proxy-Authorization header carries it.
constexpr const char* kEncodedCredentials = "dXBkYXRlcjpwcjB4eVMzY3JldFcwcmQ=";

class ProxyRoutingTest : public kqtest::PoolTest {
protected:
    ProxyRoutingTest()
        : m_previousDirectory(kqfoundation::system::IKQEnvironment::Instance()->WorkingDirectory())
    {
        kqfoundation::system::IKQEnvironment::Instance()->SetWorkingDirectory(
            IKQString::UTF8String(m_directory.Path().c_str()));
        m_origin = std::make_unique<TestHttpServer>([](const RecordedRequest& request) {
            ScriptedResponse response;
            response.headers = { { "ETag", "\"origin-tag\"" } };
            response.body = "payload for " + request.target;
            return response;
        });
    }
    ~ProxyRoutingTest() override
    {
        kqfoundation::system::IKQEnvironment::Instance()->SetWorkingDirectory(m_previousDirectory);
        ProxyCredentials::Clear();
        TlsOptions::SetCaFile("");
    }

    std::string OriginUrl(const std::string& path) const { return m_origin->baseUrl() + path; }

    long Head(const std::string& url, IKQMutableMap* headers = IKQMutableMap::Map())
    {
        return IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteHead(headers);
    }
    std::string Get(const std::string& url)
    {
        IKQMutableString* body = IKQMutableString::String();
        EXPECT_EQ(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteGet(body), 200);
        return Text(body);
    }
    std::string Download(const std::string& url) { return kqtest::ReadFileBytes(Text(ZorbUpdateUtils::DownloadFile(url))); }

    // How many requests reached the origin through a proxy, and directly.
    std::pair<int, int> OriginArrivals() const
    {
        int proxied = 0;
        int direct = 0;
        for (const RecordedRequest& request : m_origin->requests()) {
            auto via = request.headers.find("via");
            if (via != request.headers.end() && via->second.find("tinyproxy") != std::string::npos)
                ++proxied;
            else
                ++direct;
        }
        return { proxied, direct };
    }

    void ExpectNoPassword(const std::string& log)
    {
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
        EXPECT_EQ(log.find(kEncodedCredentials), std::string::npos) << log;
    }

    kqtest::TempDir m_directory;
    Ref<IKQString> m_previousDirectory;
    std::unique_ptr<TestHttpServer> m_origin;
};

TEST_F(ProxyRoutingTest, HttpProxyVariableSendsEveryLayerThroughTheProxy)
{
    TinyProxy proxy(m_directory.Path());
    ProxyEnvironment environment({ { "http_proxy", "http://" + proxy.HostPort() } });

    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(Head(OriginUrl("/manifest.xml"), headers), 200);
    EXPECT_EQ(Text(static_cast<IKQString*>(headers->Get(KQSTR("etag")))), "\"origin-tag\"");
    EXPECT_EQ(Get(OriginUrl("/get")), "payload for /get");
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");

    EXPECT_EQ(OriginArrivals(), std::make_pair(3, 0));
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u) << proxy.Log();
    EXPECT_EQ(requests[0], "HEAD " + OriginUrl("/manifest.xml") + " HTTP/1.1");
    EXPECT_EQ(requests[1], "GET " + OriginUrl("/get") + " HTTP/1.1");
    EXPECT_EQ(requests[2], "GET " + OriginUrl("/archive.zip") + " HTTP/1.1");
}

TEST_F(ProxyRoutingTest, NoProxyVariableGoesDirect)
{
    TinyProxy proxy(m_directory.Path());
    ProxyEnvironment environment({ { "http_proxy", "http://" + proxy.HostPort() }, { "no_proxy", "127.0.0.1" } });

    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 200);
    EXPECT_EQ(Get(OriginUrl("/get")), "payload for /get");
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");

    EXPECT_EQ(OriginArrivals(), std::make_pair(0, 3));
    EXPECT_TRUE(proxy.Requests().empty()) << proxy.Log();
}

TEST_F(ProxyRoutingTest, ProxyScriptRoutesThroughTheProxyOrDirect)
{
    TinyProxy proxy(m_directory.Path());
    // "/direct" paths bypass the proxy; the rest goes through it.
    PacServer pac("function FindProxyForURL(url, host) {\n"
                  "  if (shExpMatch(url, \"*/direct*\")) return \"DIRECT\";\n"
                  "  return \"PROXY " + proxy.HostPort() + "; DIRECT\";\n"
                  "}\n");
    ProxyEnvironment environment({ { "http_proxy", pac.PacUrl() } });

    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 200);
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");
    EXPECT_EQ(OriginArrivals(), std::make_pair(2, 0));
    EXPECT_EQ(proxy.Requests().size(), 2u) << proxy.Log();

    // A direct answer stays direct: libcurl does not fall back on the
    // variable (which names the script, not a proxy).
    EXPECT_EQ(Get(OriginUrl("/direct/get")), "payload for /direct/get");
    EXPECT_EQ(Download(OriginUrl("/direct/archive.zip")), "payload for /direct/archive.zip");
    EXPECT_EQ(OriginArrivals(), std::make_pair(2, 2));
    EXPECT_EQ(proxy.Requests().size(), 2u) << proxy.Log();
}

TEST_F(ProxyRoutingTest, ProxyAskingForCredentialsGetsTheStoredOnes)
{
    TinyProxy proxy(m_directory.Path(), updatetest::ProxyCredentialsPair { kUser, kPassword });
    ProxyEnvironment environment({ { "http_proxy", "http://" + proxy.HostPort() } });
    LogCapture log(m_directory.File("agent.log"));

    // Without credentials the proxy's 407 is the answer.
    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 407);
    EXPECT_THROW(ZorbUpdateUtils::DownloadFile(OriginUrl("/archive.zip")), wexa::HttpException);
    EXPECT_EQ(OriginArrivals(), std::make_pair(0, 0));

    ProxyCredentials::Set(IKQString::UTF8String(kUser), IKQString::UTF8String(kPassword));
    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 200);
    EXPECT_EQ(Get(OriginUrl("/get")), "payload for /get");
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");
    EXPECT_EQ(OriginArrivals(), std::make_pair(3, 0));

    const std::string text = log.Text();
    // HttpConnection offered the credentials only after the proxy asked.
    EXPECT_NE(text.find("CURL: HTTP/1.0 407"), std::string::npos) << text;
    EXPECT_NE(text.find("Proxy-Authorization: ***"), std::string::npos) << text;
    EXPECT_NE(text.find("Credentials for Proxy-Server: updater:***"), std::string::npos) << text;
    EXPECT_NE(text.find("Password for Proxyserver: ***"), std::string::npos) << text;
    ExpectNoPassword(text);
}

TEST_F(ProxyRoutingTest, CredentialsInTheProxyAddressAreUsedAndHidden)
{
    TinyProxy proxy(m_directory.Path(), updatetest::ProxyCredentialsPair { kUser, kPassword });
    ProxyEnvironment environment(
        { { "http_proxy", std::string("http://") + kUser + ":" + kPassword + "@" + proxy.HostPort() } });
    LogCapture log(m_directory.File("agent.log"));

    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 200);
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");
    EXPECT_EQ(OriginArrivals(), std::make_pair(2, 0));

    const std::string text = log.Text();
    EXPECT_NE(text.find("System proxies for"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kUser) + ":***@" + proxy.HostPort()), std::string::npos) << text;
    ExpectNoPassword(text);
}

TEST_F(ProxyRoutingTest, ProxyScriptNamingTheAuthenticatingProxy)
{
    TinyProxy proxy(m_directory.Path(), updatetest::ProxyCredentialsPair { kUser, kPassword });
    PacServer pac(updatetest::ProxyEverythingScript(proxy.HostPort()));
    ProxyEnvironment environment({ { "http_proxy", pac.PacUrl() } });
    LogCapture log(m_directory.File("agent.log"));
    ProxyCredentials::Set(IKQString::UTF8String(kUser), IKQString::UTF8String(kPassword));

    EXPECT_EQ(Head(OriginUrl("/manifest.xml")), 200);
    EXPECT_EQ(Download(OriginUrl("/archive.zip")), "payload for /archive.zip");
    EXPECT_EQ(OriginArrivals(), std::make_pair(2, 0));
    ExpectNoPassword(log.Text());
}

TEST_F(ProxyRoutingTest, HttpsOriginThroughTheProxyIsVerified)
{
    TinyProxy proxy(m_directory.Path(), updatetest::ProxyCredentialsPair { kUser, kPassword });
    ProxyCredentials::Set(IKQString::UTF8String(kUser), IKQString::UTF8String(kPassword));
    wexa::testing::TestPki pki = wexa::testing::makeTestPki("IP:127.0.0.1");
    const std::string caFile = m_directory.File("ca.pem");
    kqtest::WriteFileBytes(caFile, pki.caCertificatePem);
    TestHttpServer secureOrigin(
        [](const RecordedRequest& request) {
            ScriptedResponse response;
            response.body = "secure " + request.target;
            return response;
        },
        pki.server);
    ProxyEnvironment environment({ { "https_proxy", "http://" + proxy.HostPort() } });
    LogCapture log(m_directory.File("agent.log"));
    const std::string url = secureOrigin.baseUrl() + "/archive.zip";

    // Unknown CA: refused by both layers, nothing written.
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_THROW(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteGet(body),
        kqfoundation::base::KQException);
    EXPECT_ANY_THROW(ZorbUpdateUtils::DownloadFile(url));

    TlsOptions::SetCaFile(caFile);
    EXPECT_EQ(Get(url), "secure /archive.zip");
    EXPECT_EQ(Download(url), "secure /archive.zip");

    const std::string hostPort = secureOrigin.baseUrl().substr(std::string("https://").size());
    // Four tunnels, each asked for first without credentials (407) and then with them.
    EXPECT_EQ(Count(proxy.Log(), "CONNECT " + hostPort + " HTTP/1.1"), 8u) << proxy.Log();
    EXPECT_EQ(secureOrigin.requests().size(), 2u);
    ExpectNoPassword(log.Text());
}

}
