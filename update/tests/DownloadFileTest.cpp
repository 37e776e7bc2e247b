/*
 * Tests ZorbUpdateUtils: its UUIDs, and DownloadFile against a local test HTTP server. Each
 * DownloadFileTest runs in a fresh temporary working directory, so downloads land under its
 * cache/install folder, and it restores the previous directory and the shared CA file afterwards.
 * The cases check that a success leaves the body in a file named by a UUID. Refused statuses, cut
 * or refused connections, a file-size limit and an unverified HTTPS peer must each throw with an
 * exact message and leave no file. A caller's HTTP library must survive a download.
 */
#include <update/TlsOptions.h>
#include <update/ZorbUpdateUtils.h>

#include "ProxyTestEnvironment.h"
#include "http/TransferFailure.h"

#include <kqfoundation/system/IKQEnvironment.h>

#include <wexa/CurlException.h>
#include <wexa/CurlLibrary.h>
#include <wexa/HttpException.h>
#include <wexa/HttpRequest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <set>

namespace {

using kqtest::Text;
using namespace talvo_kta;
using wexa::testing::RecordedRequest;
using wexa::testing::ScriptedResponse;
using wexa::testing::TestHttpServer;

// Lowercase version 4 UUIDs: the third group starts with 4, and the fourth with 8, 9, a or b.
const std::regex kUuidPattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(GenerateUuid, RandomVersionFourInCanonicalLowerCase)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = Text(ZorbUpdateUtils::GenerateUuid());
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_TRUE(std::regex_match(uuid, kUuidPattern)) << uuid;
        seen.insert(uuid);
    }
    // All 200 draws must differ.
    EXPECT_EQ(seen.size(), 200u);
}

// Downloads run with a temporary working directory and no proxy.
class DownloadFileTest : public kqtest::PoolTest {
protected:
    // m_directory is declared before m_previousDirectory, so the temporary directory already
    // exists when the body switches to it.
    DownloadFileTest()
        : m_previousDirectory(kqfoundation::system::IKQEnvironment::Instance()->WorkingDirectory())
    {
        kqfoundation::system::IKQEnvironment::Instance()->SetWorkingDirectory(
            IKQString::UTF8String(m_directory.Path().c_str()));
    }
    ~DownloadFileTest() override
    {
        kqfoundation::system::IKQEnvironment::Instance()->SetWorkingDirectory(m_previousDirectory);
        // Clears any CA file a test set, so it does not carry over into later tests.
        TlsOptions::SetCaFile("");
    }

    void Serve(int status, std::string body)
    {
        // status and body are captured by value because the handler outlives this call.
        m_server = std::make_unique<TestHttpServer>([status, body](const RecordedRequest&) {
            ScriptedResponse response;
            response.status = status;
            response.reason = "Status";
            response.body = body;
            return response;
        });
    }
    // The library's own text stays what(); the words say what happened.
    static void ExpectFailure(const std::string& url, const std::string& what, const std::string& words)
    {
        try {
            ZorbUpdateUtils::DownloadFile(url);
            ADD_FAILURE() << "no exception for " << url;
        } catch (const TransferFailure& failure) {
            EXPECT_EQ(what, failure.what());
            EXPECT_EQ(words, failure.Words());
        }
    }
    // Built from the temporary directory, the working directory under which the downloads are
    // expected.
    std::filesystem::path CacheFolder() const { return std::filesystem::path(m_directory.Path()) / "cache" / "install"; }
    std::vector<std::string> CachedFiles() const
    {
        std::vector<std::string> names;
        // A folder that was never created counts as empty.
        if (std::filesystem::exists(CacheFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(CacheFolder()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    updatetest::ProxyEnvironment m_environment;
    kqtest::TempDir m_directory;
    Ref<IKQString> m_previousDirectory;
    std::unique_ptr<TestHttpServer> m_server;
};

class DownloadStatus : public DownloadFileTest, public ::testing::WithParamInterface<int> { };

TEST_P(DownloadStatus, SuccessLandsInTheCacheUnderAUuid)
{
    std::string payload(300 * 1024, '\0');
    // A varying byte pattern rather than one repeated byte, so lost or misordered chunks change
    // the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 + 7);
    Serve(GetParam(), payload);
    const std::string path = Text(ZorbUpdateUtils::DownloadFile(m_server->baseUrl() + "/archive.zip"));
    const std::filesystem::path file(path);
    EXPECT_EQ(file.parent_path(), CacheFolder());
    EXPECT_TRUE(std::regex_match(file.filename().string(), kUuidPattern)) << path;
    EXPECT_EQ(kqtest::ReadFileBytes(path), payload);
    EXPECT_EQ(m_server->requests().front().method, "GET");
    EXPECT_EQ(m_server->requests().front().target, "/archive.zip");
}

// 200 and 206 must both count as success.
INSTANTIATE_TEST_SUITE_P(Statuses, DownloadStatus, ::testing::Values(200, 206));

class DownloadRefused : public DownloadFileTest, public ::testing::WithParamInterface<int> { };

TEST_P(DownloadRefused, StatusOutside2xxLeavesNoFile)
{
    Serve(GetParam(), "error page body");
    try {
        ZorbUpdateUtils::DownloadFile(m_server->baseUrl() + "/archive.zip");
        ADD_FAILURE() << "no exception";
    } catch (const TransferFailure& error) {
        EXPECT_STREQ(error.what(), "Invalid Response Code");
        EXPECT_EQ(m_server->baseUrl() + "/archive.zip: HTTP status " + std::to_string(GetParam()), error.Words());
    }
    // The cache folder must exist even though the refused download left nothing in it.
    EXPECT_TRUE(std::filesystem::is_directory(CacheFolder()));
    EXPECT_TRUE(CachedFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, DownloadRefused, ::testing::Values(304, 404, 500));

TEST_F(DownloadFileTest, BrokenTransferLeavesNoPartialFile)
{
    // The server promises more bytes than it sends, then closes.
    m_server = std::make_unique<TestHttpServer>([](const RecordedRequest&) {
        ScriptedResponse response;
        // Content-Length promises 1000000 bytes but only 64 KiB follow before the close, so curl
        // reports a partial file (code 18).
        response.headers = { { "Content-Length", "1000000" } };
        response.sendContentLength = false;
        response.body = std::string(64 * 1024, 'x');
        return response;
    });
    const std::string url = m_server->baseUrl();
    ExpectFailure(url + "/cut.zip", "curl_easy_perform failed #18", url + "/cut.zip: Transferred a partial file");
    EXPECT_TRUE(CachedFiles().empty());

    // With the server gone its port refuses connections, which gives curl code 7 for the same base
    // URL.
    m_server.reset();
    ExpectFailure(url + "/refused.zip", "curl_easy_perform failed #7", url + "/refused.zip: Couldn't connect to server");
    EXPECT_TRUE(CachedFiles().empty());
}

// Lets this process write files of at most `bytes` (writes beyond fail with
// EFBIG instead of raising SIGXFSZ) while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of killing the
        // test process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit changes; the hard limit stays as it was, so the destructor can raise
        // the soft limit back.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit and the handler are restored even when the test fails, because this runs on
        // scope exit.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = SIG_DFL;
};

TEST_F(DownloadFileTest, AFileTheSystemRefusesToGrowSaysWhyAndLeavesNothing)
{
    Serve(200, std::string(300 * 1024, 'z'));
    // A 32 KiB limit against a 300 KiB body, so the write fails partway through.
    FileSizeLimit limit(32 * 1024);
    try {
        ZorbUpdateUtils::DownloadFile(m_server->baseUrl() + "/big.zip");
        ADD_FAILURE() << "no exception";
    } catch (const kqfoundation::base::KQException& error) {
        // The file's path and the system's reason, as a full disk would give
        // its own (ENOSPC).
        const std::string what = Text(error.What());
        // The message must begin with the path of a file inside the cache folder.
        EXPECT_EQ(what.rfind("Cannot write download file '" + CacheFolder().string() + "/", 0), 0u) << what;
        EXPECT_NE(what.find("<" + std::to_string(EFBIG) + ": File too large>"), std::string::npos) << what;
    }
    EXPECT_TRUE(CachedFiles().empty());
}

TEST_F(DownloadFileTest, HttpsOriginIsVerifiedWithTheSharedOptions)
{
    // A test CA and a server certificate issued for the IP address 127.0.0.1.
    wexa::testing::TestPki pki = wexa::testing::makeTestPki("IP:127.0.0.1");
    const std::string caFile = m_directory.File("ca.pem");
    kqtest::WriteFileBytes(caFile, pki.caCertificatePem);
    m_server = std::make_unique<TestHttpServer>(
        [](const RecordedRequest&) {
            ScriptedResponse response;
            response.body = "signed payload";
            return response;
        },
        pki.server);
    // Without the CA file the peer cannot be verified: curl code 60, and nothing is cached.
    ExpectFailure(m_server->baseUrl() + "/a.zip", "curl_easy_perform failed #60",
        m_server->baseUrl() + "/a.zip: SSL peer certificate or SSH remote key was not OK");
    EXPECT_TRUE(CachedFiles().empty());

    // Setting the CA file through TlsOptions alone is enough to make the same URL succeed.
    TlsOptions::SetCaFile(caFile);
    const std::string path = Text(ZorbUpdateUtils::DownloadFile(m_server->baseUrl() + "/a.zip"));
    EXPECT_EQ(kqtest::ReadFileBytes(path), "signed payload");
}

TEST_F(DownloadFileTest, RequestLibraryIsPutBack)
{
    Serve(200, "x");
    wexa::CurlLibrary callers;
    // A library set by the caller must still be installed after the download.
    wexa::HttpRequest::setHttpLibrary(&callers);
    ZorbUpdateUtils::DownloadFile(m_server->baseUrl() + "/x");
    EXPECT_EQ(wexa::HttpRequest::getHttpLibrary(), &callers);
    // Reset so that later tests do not use this local CurlLibrary after it is destroyed.
    wexa::HttpRequest::setHttpLibrary(nullptr);
}

}
