// The update check against a second real server (lighttpd from Debian):
// manifests that cannot be read, servers that compress whatever the request
// says, redirects, proxies that refuse or are down, and answers that say what
// happened in words a person can act on.

#include "AgentFixture.h"
#include "ArchiveWriter.h"
#include "LighttpdServer.h"
#include "NginxServer.h"
#include "TinyProxy.h"
#include "UpdateScenario.h"

#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include <kqfoundation/system/IKQEnvironment.h>
#include <update/HttpConnection.h>
#include <update/TlsOptions.h>
#include <update/UpdateReport.h>
#include <update/ZorbUpdateUtils.h>

#include "TestCertificates.h"
#include "http/TransferFailure.h"

using namespace kqfoundation;
namespace fs = std::filesystem;
using kqtest::Children;
using kqtest::ExtensionEntries;
using kqtest::ExtensionEntry;
using kqtest::Sha256;
using kqtest::UpdateAnswer;
using kqtest::ZorbManifest;

namespace {

constexpr const char* kBundle = "com.example.hello";
constexpr const char* kManifestPath = "/update/manifest.xml";

std::string Gzip(const std::string& bytes)
{
    z_stream stream {};
    // 16 + 15 bits: a gzip wrapper, as servers send with Content-Encoding: gzip.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

class UpdateTruthTest : public kqtest::UpdateAgentTest {
protected:
    void SetUp() override
    {
        UpdateAgentTest::SetUp();
        WriteUpdateConfig();
        m_server = std::make_unique<kqtest::LighttpdServer>(m_dir.File("web"));
    }

    void TearDown() override
    {
        UpdateAgentTest::TearDown();
        m_server.reset();
    }

    // A new agent with the current m_agentEnvironment.
    void StartServingAgent() { ReplaceAgent(); }

    UpdateAnswer Check(std::optional<std::string> etag, const std::string& url = "")
    {
        return kqtest::AskForUpdates(m_client.Get(), url.empty() ? m_server->Url(kManifestPath) : url, etag, LogPath());
    }

    std::string ServerETag(const std::string& url)
    {
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* headers = data::IKQMutableMap::Map();
        auto* connection = talvo_kta::IHttpConnection::ForURL(data::IKQString::UTF8String(url.c_str()));
        EXPECT_EQ(200, connection->ExecuteHead(headers));
        auto* etag = dynamic_cast<data::IKQString*>(headers->Get(KQSTR("etag")));
        return etag ? kqtest::Text(etag) : std::string();
    }

    std::string PublishExtension(const std::string& version, const std::string& folder = "/ext/")
    {
        const std::string path = folder + kBundle + "-" + version + ".zip";
        m_server->Publish(path, kqtest::MakeZip(ExtensionEntries(kBundle, version)));
        return path;
    }

    std::string Work() const { return m_data + "/Talvo/Ostrel4"; }
    std::string Extensions() const { return Work() + "/extensions/" + kBundle; }
    std::string Log() { return kqtest::ReadFileBytes(LogPath()); }

    std::unique_ptr<kqtest::LighttpdServer> m_server;
};

// A manifest that cannot be read is a failed pass: the host keeps its old
// ETag (so the next check retries), nothing is installed or stored, and the
// outcome and the log say why.
TEST_F(UpdateTruthTest, AManifestThatCannotBeReadIsAFailedPassNotAnEmptyOffer)
{
    StartServingAgent();
    const std::string good = ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url(PublishExtension("1.0.0"))));
    const std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Maintenance</title></head>"
                             "<body><p>Back soon.<br></body></html>\n";
    const struct {
        const char* name;
        std::string body;
        const char* why;
    } cases[] = {
        { "an empty body", "", "the manifest is empty" },
        { "a truncated body", good.substr(0, good.size() - 30), "not well-formed XML" },
        { "an unescaped & in a URL",
            ZorbManifest(ExtensionEntry(kBundle, "2.0.0", m_server->Url("/ext/x.zip?a=1&b=2"))), "not well-formed XML" },
        { "an HTML page answered with 200", html, "not well-formed XML" },
        { "an XHTML page answered with 200", "<html><body>Back soon.</body></html>",
            "the root element is <html>, not <ZorbManifest>" },
        { "gzip bytes sent as they are", Gzip(good), "not well-formed XML" },
    };

    // Without a stored manifest the old ETag is "", whatever the host sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Publish(kManifestPath, c.body);
        const UpdateAnswer answer = Check(std::string("\"from-the-host\""));
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        EXPECT_EQ(0u, kqtest::OutcomeOf(answer).find("failed: manifest " + m_server->Url(kManifestPath) + ": " + c.why))
            << kqtest::OutcomeOf(answer);
        EXPECT_FALSE(fs::exists(Work() + "/logs/ZorbManifest.xml"));
        EXPECT_TRUE(Children(Extensions()).empty());
    }

    // A good pass stores the manifest; every unreadable one after it answers
    // the host's own ETag and leaves the stored manifest and the install alone.
    m_server->Publish(kManifestPath, good);
    const UpdateAnswer installed = Check(std::nullopt);
    ASSERT_EQ(ServerETag(m_server->Url(kManifestPath)), installed.etag.value_or("<none>")) << kqtest::OutcomeOf(installed);
    ASSERT_EQ((std::vector<std::string> { "1.0.0" }), Children(Extensions()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Publish(kManifestPath, c.body);
        const UpdateAnswer answer = Check(installed.etag);
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ(*installed.etag, answer.etag.value_or("<none>"));
        EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find(c.why)) << kqtest::OutcomeOf(answer);
        EXPECT_EQ(good, kqtest::ReadFileBytes(Work() + "/logs/ZorbManifest.xml"));
        EXPECT_EQ((std::vector<std::string> { "1.0.0" }), Children(Extensions()));
    }
    EXPECT_NE(std::string::npos, Log().find("ERROR Update manifest '" + m_server->Url(kManifestPath) + "' refused: "));

    // A well-formed manifest that offers nothing is still a success.
    m_server->Publish(kManifestPath, ZorbManifest(""));
    const UpdateAnswer empty = Check(installed.etag);
    EXPECT_EQ(ServerETag(m_server->Url(kManifestPath)), empty.etag.value_or("<none>"));
    EXPECT_EQ(0u, kqtest::OutcomeOf(empty).find("nothing newer to install; took ")) << kqtest::OutcomeOf(empty);
}

// lighttpd adds "Content-Encoding: gzip" to everything under /gz/, whatever
// the request asked: manifest and archive arrive decoded, and the checksum is
// that of the archive the publisher made.
TEST_F(UpdateTruthTest, AServerThatCompressesRegardlessIsDecoded)
{
    StartServingAgent();
    const std::string archive = kqtest::MakeZip(ExtensionEntries(kBundle, "1.0.0"));
    m_server->Publish("/plain.zip", archive);
    const std::string digest = Sha256(m_dir.File("web/htdocs/plain.zip"));
    m_server->Publish("/gz/ext.zip", Gzip(archive));
    m_server->Publish("/gz/manifest.xml",
        Gzip(ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/gz/ext.zip"), digest))));

    const UpdateAnswer answer = Check(std::nullopt, m_server->Url("/gz/manifest.xml"));
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ(ServerETag(m_server->Url("/gz/manifest.xml")), answer.etag.value_or("<none>")) << kqtest::OutcomeOf(answer);
    EXPECT_EQ(0u, kqtest::OutcomeOf(answer).find("installed extension com.example.hello 1.0.0 in " + Extensions() + "/1.0.0"))
        << kqtest::OutcomeOf(answer);
    EXPECT_EQ("console.log('1.0.0');\n", kqtest::ReadFileBytes(Extensions() + "/1.0.0/hello/main.js"));
    EXPECT_NE(std::string::npos, Log().find("INFO  Update: installed extension com.example.hello 1.0.0 in ")) << Log();
}

// Five redirects in a row are followed (for the request's HEAD, the pass's
// HEAD, the manifest and the archives), also to another server; a sixth, or
// a loop, is a failure that says so.
TEST_F(UpdateTruthTest, RedirectChainsAreFollowedAndLoopsEndInAClearFailure)
{
    kqtest::NginxServer other(m_dir.File("other"));
    m_server = std::make_unique<kqtest::LighttpdServer>(m_dir.File("web2"), kqtest::LighttpdOptions { other.Url(""), {}, {} });
    StartServingAgent();
    other.Publish("/cdn/runtime-ext.zip", kqtest::MakeZip(ExtensionEntries("com.example.cdn", "3.0.0")));
    const std::string archive = PublishExtension("1.0.0");
    m_server->Publish(kManifestPath,
        ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/hop/4" + archive)) +
                     ExtensionEntry("com.example.cdn", "3.0.0", m_server->Url("/away/cdn/runtime-ext.zip"))));

    const std::string chained = m_server->Url("/hop/4" + std::string(kManifestPath));
    const UpdateAnswer answer = Check(std::nullopt, chained);
    EXPECT_EQ(0, answer.status) << answer.message.value_or("");
    EXPECT_EQ(ServerETag(m_server->Url(kManifestPath)), answer.etag.value_or("<none>")) << kqtest::OutcomeOf(answer);
    EXPECT_TRUE(fs::exists(Extensions() + "/1.0.0/hello/main.js")) << kqtest::OutcomeOf(answer);
    EXPECT_TRUE(fs::exists(Work() + "/extensions/com.example.cdn/3.0.0/hello/main.js")) << kqtest::OutcomeOf(answer);
    EXPECT_NE(std::string::npos,
        kqtest::OutcomeOf(answer).find("manifest " + chained + " (redirected to " + m_server->Url(kManifestPath) + ")"))
        << kqtest::OutcomeOf(answer);
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find("(redirected to " + other.Url("/cdn/runtime-ext.zip") + ")"))
        << kqtest::OutcomeOf(answer);

    // A sixth redirect and a loop, for an archive: the pass fails for it.
    const struct {
        const char* name;
        std::string url;
    } cases[] = { { "six redirects", m_server->Url("/hop/5/ext/six.zip") }, { "a loop", m_server->Url("/loop/ext/x.zip") } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Publish(kManifestPath, ZorbManifest(ExtensionEntry(kBundle, "2.0.0", c.url)));
        const UpdateAnswer failed = Check(answer.etag);
        EXPECT_EQ(*answer.etag, failed.etag.value_or("<none>"));
        EXPECT_NE(std::string::npos,
            kqtest::OutcomeOf(failed).find("failed: extension com.example.hello 2.0.0: " + c.url +
                                 ": more than 5 redirects in a row (a redirect loop?)"))
            << kqtest::OutcomeOf(failed);
    }

    // For the manifest itself the request's own HEAD fails: the call's error.
    const UpdateAnswer loop = Check(std::nullopt, m_server->Url("/loop/update/manifest.xml"));
    EXPECT_EQ(-1, loop.status);
    EXPECT_NE(std::string::npos, loop.message.value_or("").find("CURLCode: Number of redirects hit maximum amount"))
        << loop.message.value_or("<none>");
}

// The proxy at fault is named: one that asks for credentials (tinyproxy with
// Basic authentication, none given) and one that is not there. The manifest
// itself is fetched directly (no_proxy), the archive through the proxy.
TEST_F(UpdateTruthTest, FailuresNameTheArchiveTheStatusAndTheProxy)
{
    fs::create_directories(m_dir.File("proxy"));
    updatetest::TinyProxy guarded(m_dir.File("proxy"), updatetest::ProxyCredentialsPair { "user", "secret" });
    const std::uint16_t closedPort = kqtest::FreeLoopbackPort();
    // Never resolved: the proxy answers (or fails) first.
    const std::string viaProxy = "http://updates.example/ext/a.zip";
    const struct {
        const char* name;
        std::string proxy;
        std::string archiveUrl;
        std::string words;
    } cases[] = {
        { "a missing archive", "", m_server->Url("/ext/missing.zip"), m_server->Url("/ext/missing.zip") + ": HTTP status 404" },
        { "a proxy asking for credentials", guarded.HostPort(), viaProxy,
            "the proxy " + guarded.HostPort() + " asks for credentials (HTTP status 407 for " + viaProxy + ")" },
        { "a proxy that is down", "127.0.0.1:" + std::to_string(closedPort), viaProxy,
            "the proxy 127.0.0.1:" + std::to_string(closedPort) + " cannot be reached (Couldn't connect to server) for " + viaProxy },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_agentEnvironment.clear();
        if (!c.proxy.empty())
            m_agentEnvironment = { { "http_proxy", "http://" + c.proxy }, { "no_proxy", "127.0.0.1" } };
        StartServingAgent();
        m_server->Publish(kManifestPath, ZorbManifest(ExtensionEntry(kBundle, "1.0.0", c.archiveUrl)));
        const UpdateAnswer answer = Check(std::nullopt);
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        EXPECT_EQ(0u, kqtest::OutcomeOf(answer).find("failed: extension com.example.hello 1.0.0: " + c.words + "; took "))
            << kqtest::OutcomeOf(answer);
        EXPECT_NE(std::string::npos, Log().find("INFO  Update: failed: extension com.example.hello 1.0.0: " + c.words));
        EXPECT_TRUE(Children(Work() + "/cache/install").empty());
    }
}

// libproxy goes direct without a word when it cannot fetch the proxy script
// it was told to use: the agent says so in a WARN line.
TEST_F(UpdateTruthTest, AProxyScriptThatCannotBeFetchedIsLogged)
{
    const std::string script = "http://127.0.0.1:" + std::to_string(kqtest::FreeLoopbackPort()) + "/proxy.pac";
    m_agentEnvironment = { { "http_proxy", "pac+" + script } };
    StartServingAgent();
    m_server->Publish(kManifestPath, ZorbManifest(""));
    const UpdateAnswer answer = Check(std::nullopt);
    EXPECT_EQ(0, answer.status) << answer.message.value_or("");
    EXPECT_NE(std::string::npos, Log().find("WARN  The proxy script '" + script + "' cannot be fetched (")) << Log();
}

#ifdef OSTRELCTL_PATH

// check-updates keeps the ETag in a file as curl does, prints the ETag to
// keep on every line "etag:", and exits 7 when the pass failed.
TEST_F(UpdateTruthTest, OstrelctlKeepsTheETagInAFileAndTellsAFailedPassByItsExitCode)
{
    StartServingAgent();
    auto run = [&](const std::string& arguments) {
        const std::string out = m_dir.File("ctl.out");
        const std::string command = "env OSTREL_HOME='" + m_home + "' OSTREL_RUNTIME_DIR='" + m_runtime +
                                    "' XDG_DATA_HOME='" + m_data + "' '" + OSTRELCTL_PATH + "' check-updates " +
                                    arguments + " >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(out));
    };
    const std::string url = m_server->Url(kManifestPath);
    const std::string file = m_dir.File("etag");
    m_server->Publish(kManifestPath, ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url(PublishExtension("1.0.0")))));
    const std::string etag = ServerETag(url);
    ASSERT_NE(std::string::npos, etag.find('"')) << etag;

    auto [code, text] = run("--url '" + url + "' --etag-compare '" + file + "' --etag-save '" + file + "'");
    EXPECT_EQ(0, code) << text;
    EXPECT_EQ(etag + "\n", kqtest::ReadFileBytes(file));

    std::tie(code, text) = run("--url '" + url + "' --etag-compare '" + file + "' --etag-save '" + file + "'");
    EXPECT_EQ(0, code) << text;
    EXPECT_EQ("status: 0\netag: " + etag + "\nmessage: already current\n", text);
    EXPECT_EQ(etag + "\n", kqtest::ReadFileBytes(file));

    // A failed pass: exit 7, and the file keeps the ETag to retry with.
    m_server->Publish(kManifestPath, "<ZorbManifest><Available>");
    std::tie(code, text) = run("--url '" + url + "' --etag-compare '" + file + "' --etag-save '" + file + "'");
    EXPECT_EQ(7, code) << text;
    EXPECT_EQ(0u, text.find("status: 0\netag: " + etag + "\nmessage: failed: manifest " + url + ": not well-formed XML"))
        << text;
    EXPECT_EQ(etag + "\n", kqtest::ReadFileBytes(file));

    std::tie(code, text) = run("--url '" + url + "' --etag x --etag-compare '" + file + "'");
    EXPECT_EQ(2, code) << text;
}

#endif

// In-process: an https channel never follows a redirect to plain http, while
// https to https is followed.
class SecureRedirectTest : public kqtest::PoolTest {
protected:
    SecureRedirectTest()
        : m_previousDirectory(system::IKQEnvironment::Instance()->WorkingDirectory())
    {
        system::IKQEnvironment::Instance()->SetWorkingDirectory(data::IKQString::UTF8String(m_dir.Path().c_str()));
    }
    ~SecureRedirectTest() override
    {
        system::IKQEnvironment::Instance()->SetWorkingDirectory(m_previousDirectory);
        talvo_kta::TlsOptions::SetCaFile("");
    }

    kqtest::TempDir m_dir;
    Ref<data::IKQString> m_previousDirectory;
};

TEST_F(SecureRedirectTest, HttpsNeverFollowsARedirectToPlainHttp)
{
    kqtest::NginxServer plain(m_dir.File("plain"));
    plain.Publish("/a.zip", "plain payload");
    const wexa::testing::TestPki pki = wexa::testing::makeTestPki("IP:127.0.0.1");
    kqtest::WriteFileBytes(m_dir.File("ca.pem"), pki.caCertificatePem);
    talvo_kta::TlsOptions::SetCaFile(m_dir.File("ca.pem"));
    kqtest::LighttpdServer secure(m_dir.File("secure"),
        kqtest::LighttpdOptions { plain.Url(""), pki.server.certificatePem, pki.server.privateKeyPem });
    secure.Publish("/a.zip", "secure payload");

    const std::string followed = kqtest::Text(talvo_kta::ZorbUpdateUtils::DownloadFile(secure.Url("/hop/2/a.zip")));
    EXPECT_EQ("secure payload", kqtest::ReadFileBytes(followed));
    fs::remove(followed);

    const std::string downgrade = secure.Url("/away/a.zip");
    try {
        talvo_kta::ZorbUpdateUtils::DownloadFile(downgrade);
        ADD_FAILURE() << "a redirect to plain http was followed";
    } catch (const talvo_kta::TransferFailure& failure) {
        EXPECT_EQ(downgrade + ": refused a redirect from https to plain http (" + plain.Url("/a.zip") + ")", failure.Words());
    }
    EXPECT_EQ(std::string::npos, plain.AccessLog().find("GET /a.zip"));
    EXPECT_TRUE(Children(m_dir.File("cache/install")).empty());
}

}
