// The update check and the installers end to end: a real agent, a real
// nginx on 127.0.0.1 publishing manifests and archives, real files.

#include "AgentFixture.h"
#include "ArchiveWriter.h"
#include "NginxServer.h"
#include "ScratchMount.h"
#include "UpdateScenario.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/INCRequest.h>
#include <update/HttpConnection.h>

using namespace kqfoundation;
namespace fs = std::filesystem;

namespace {

// The bundle id of the default extension that these tests publish and install.
constexpr const char* kBundle = "com.example.hello";

using Answer = kqtest::UpdateAnswer;
using kqtest::Children;
using kqtest::ExtensionEntries;
using kqtest::ExtensionEntry;
using kqtest::ExtensionManifestXml;
using kqtest::KestrumEntries;
using kqtest::KestrumEntry;
using kqtest::Occurrences;
using kqtest::Sha256;
using kqtest::ZorbManifest;

// One nginx server and one agent, both started in SetUp, with a client connected to that agent.
class UpdateTest : public kqtest::AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        // The server must exist before the manifest URL can be formed and before any check is
        // made.
        m_server = std::make_unique<kqtest::NginxServer>(m_dir.File("web"));
        m_manifestUrl = m_server->Url("/update/manifest.xml");
        StartServingAgent();
    }

    void TearDown() override
    {
        // The client is disposed before the fixture tears down, and the server is destroyed last.
        if (m_client)
            m_client->Dispose(true);
        m_client.Reset();
        AgentFixture::TearDown();
        m_server.reset();
    }

    // Only the old client is disposed; any earlier agent is left running. The crash test kills its
    // agent first. The new pid is returned for that purpose.
    pid_t StartServingAgent()
    {
        if (m_client)
            m_client->Dispose(true);
        const pid_t pid = StartAgent();
        EXPECT_TRUE(WaitUntilServing()) << kqtest::ReadFileBytes(StderrPath());
        m_client = NewClient(2);
        return pid;
    }

    std::string Work() const { return m_data + "/Talvo/Ostrel4"; }
    std::string Extensions() const { return Work() + "/extensions/" + kBundle; }

    // An empty url means the fixture's manifest URL.
    Answer Check(std::optional<std::string> etag, const std::string& url = "")
    {
        return kqtest::AskForUpdates(m_client.Get(), url.empty() ? m_manifestUrl : url, etag, LogPath());
    }

    // A HEAD request through the update library's own HttpConnection. It returns the ETag the
    // server currently gives, or "" when the header is absent.
    std::string ServerETag(const std::string& url = "")
    {
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* headers = data::IKQMutableMap::Map();
        auto* connection = talvo_kta::IHttpConnection::ForURL(data::IKQString::UTF8String((url.empty() ? m_manifestUrl : url).c_str()));
        EXPECT_EQ(200, connection->ExecuteHead(headers));
        auto* etag = dynamic_cast<data::IKQString*>(headers->Get(KQSTR("etag")));
        return etag ? kqtest::Text(etag) : std::string();
    }

    // Each archive lands at /ext/<id>-<version>.zip; the returned URL goes into a manifest entry.
    std::string PublishExtension(const std::string& version, const std::string& id = kBundle)
    {
        const std::string path = "/ext/" + id + "-" + version + ".zip";
        m_server->Publish(path, kqtest::MakeZip(ExtensionEntries(id, version)));
        return m_server->Url(path);
    }

    std::string PublishKestrum(const std::string& version)
    {
        const std::string path = "/kestrum/" + version + ".zip";
        m_server->Publish(path, kqtest::MakeZip(KestrumEntries(version)));
        return m_server->Url(path);
    }

    // Always replaces the one manifest at /update/manifest.xml.
    void PublishManifest(const std::string& available) { m_server->Publish("/update/manifest.xml", ZorbManifest(available)); }

    // Both files are compared byte for byte with what the archive held. A missing file makes
    // ReadFileBytes throw, which counts as incomplete.
    bool ExtensionComplete(const std::string& folder, const std::string& version)
    {
        try {
            return kqtest::ReadFileBytes(folder + "/hello/merx/manifest.xml") == ExtensionManifestXml(kBundle, version) &&
                   kqtest::ReadFileBytes(folder + "/hello/main.js") == "console.log('" + version + "');\n";
        } catch (...) {
            return false;
        }
    }

    // Downloads are kept under cache/install. A missing or empty folder means nothing was left
    // behind.
    bool NoDownloadsLeft() { return Children(Work() + "/cache/install").empty(); }

    std::unique_ptr<kqtest::NginxServer> m_server;
    std::string m_manifestUrl;
    Ref<ncomm::INCService> m_client;
};

TEST_F(UpdateTest, AFirstCheckInstallsExtensionAndRuntimeAndTheNextFindsItCurrent)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")) + KestrumEntry("2.0.0", PublishKestrum("2.0.0")));
    // ServerETag uses HEAD, so it never adds to the GET counts checked below.
    const std::string serverETag = ServerETag();
    ASSERT_FALSE(serverETag.empty());

    Answer first = Check(std::nullopt);
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(serverETag, first.etag.value_or("<none>"));
    EXPECT_FALSE(first.message.has_value());
    ASSERT_TRUE(first.outcome.has_value());
    EXPECT_NE(std::string::npos, first.outcome->find("installed extension com.example.hello 1.0.0 in " + Extensions() + "/1.0.0"))
        << *first.outcome;
    EXPECT_NE(std::string::npos, first.outcome->find("Kestrum 2.0.0 in " + Work() + "/Kestrum/2.0.0")) << *first.outcome;

    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
    EXPECT_EQ("release 2.0.0", kqtest::ReadFileBytes(Work() + "/Kestrum/2.0.0/bin/release.bin"));
    // The local runtime manifest is rewritten with paths relative to the Kestrum folder
    // ("./2.0.0/..."). The expected text is exact, including its leading spaces and tabs.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n <KestrumManifest Version=\"1.0\">\n"
              " \t<Kestrum KestrumVersion=\"2.0.0\">\n \t\t<Release>./2.0.0/bin/release.bin</Release>\n"
              " \t\t<Debug>./2.0.0/bin/debug.bin</Debug>\n \t</Kestrum>\n </KestrumManifest>\n ",
        kqtest::ReadFileBytes(Work() + "/Kestrum/KestrumManifest.xml"));
    // The stored manifest is a byte-for-byte copy of the served one.
    EXPECT_EQ(kqtest::ReadFileBytes(m_server->DocumentPath("/update/manifest.xml")),
        kqtest::ReadFileBytes(Work() + "/logs/ZorbManifest.xml"));
    EXPECT_TRUE(NoDownloadsLeft());

    // The server's ETag again: nothing is downloaded, the answer's ETag is empty.
    Answer second = Check(first.etag);
    EXPECT_EQ(0, second.status);
    EXPECT_EQ("", second.etag.value_or("<none>"));
    EXPECT_EQ("already current", second.outcome.value_or("<none>"));
    EXPECT_EQ(1, Occurrences(m_server->AccessLog(), "GET /update/manifest.xml"));

    // Another ETag: a full pass, which finds everything installed already.
    Answer third = Check(std::string("\"something-else\""));
    EXPECT_EQ(0, third.status);
    EXPECT_EQ(serverETag, third.etag.value_or("<none>"));
    EXPECT_NE(std::string::npos, third.outcome.value_or("").find("nothing newer to install")) << third.outcome.value_or("");
    EXPECT_EQ(1, Occurrences(m_server->AccessLog(), "GET /ext/"));
    EXPECT_EQ(1, Occurrences(m_server->AccessLog(), "GET /kestrum/"));
    EXPECT_EQ((std::vector<std::string> { "1.0.0" }), Children(Extensions()));
}

// Which of the agent's mappings name `part` (from /proc/<pid>/maps).
bool Maps(pid_t pid, const std::string& part)
{
    // Matches any mapping line containing part, so "libcurl" also matches versioned file names.
    return kqtest::ReadFileBytes("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

TEST_F(UpdateTest, TheUpdateStackIsLoadedOnlyByTheFirstUpdateCall)
{
    // The pid of the agent SetUp started.
    const pid_t agent = m_started.back();
    {
        // Events alone map none of it.
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* event = data::IKQMutableMap::Map();
        event->Set(KQSTR("type"), KQSTR("demo.greeting"));
        event->Set(KQSTR("scope"), data::IKQNumber::Int(0));
        event->Set(KQSTR("appid"), KQSTR("app.alpha"));
        event->Set(KQSTR("data"), KQSTR("hello"));
        event->Set(KQSTR("sessionid"), KQSTR("session-A"));
        auto* request = ncomm::INCRequest::Request(KQSTR("merx.dispatchevent"));
        request->Params()->Set(KQSTR("event"), event);
        // A dispatched event must succeed without touching the update stack.
        auto* status = dynamic_cast<data::IKQNumber*>(m_client->Execute(request)->Results()->Get(KQSTR("status")));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(0, status->IntValue());
    }
    // After the event, none of these libraries may be mapped.
    for (const char* library : { "libostrel-update.so", "libcurl", "libproxy", "libsodium", "libcrypto" })
        EXPECT_FALSE(Maps(agent, library)) << library;
    // Nor does the configuration the agent read at start: the XML library
    // leaves a moment after the start (a bounded wait, not a timing check).
    for (int i = 0; i < 500 && Maps(agent, "libxml2"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* library : { "libxml2", "libicu" })
        EXPECT_FALSE(Maps(agent, library)) << library;

    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    Answer answer = Check(std::nullopt);
    EXPECT_EQ(0, answer.status);
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
    // After the first check, the update library and its dependencies are mapped.
    EXPECT_TRUE(Maps(agent, "libostrel-update.so"));
    EXPECT_TRUE(Maps(agent, "libcurl"));
    EXPECT_TRUE(Maps(agent, "libxml2"));
}

TEST_F(UpdateTest, WithoutItsLibraryTheCheckFailsSayingWhyAndTheAgentServesOn)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    // The update module is a symlink; its target is read so the link can be restored afterwards.
    const std::string module = m_home + "/lib/libostrel-update.so";
    const std::string real = fs::read_symlink(module);
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        { "missing", [&] { fs::remove(module); }, "No such file or directory" },
        { "not a library", [&] { fs::remove(module); kqtest::WriteFileBytes(module, std::string(4096, 'x')); },
            "invalid ELF header" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        Answer answer = Check(std::nullopt);
        // A load failure gives status -1 and a message rather than an outcome.
        EXPECT_EQ(-1, answer.status);
        const std::string message = answer.message.value_or("<none>");
        EXPECT_EQ(0u, message.find("Unable to load the update library '" + module + "': ")) << message;
        EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
    }
    // Nothing reached the server, and the agent still runs.
    EXPECT_EQ(0, Occurrences(m_server->AccessLog(), "/update/manifest.xml"));
    EXPECT_TRUE(IsRunning(m_started.back()));

    // Put back, the library is loaded by the next call.
    fs::remove(module);
    // With the link restored, the next call loads the library, so a failed load is not remembered.
    fs::create_symlink(real, module);
    Answer answer = Check(std::nullopt);
    EXPECT_EQ(0, answer.status);
    EXPECT_FALSE(answer.message.has_value()) << answer.message.value_or("");
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
}

TEST_F(UpdateTest, AHostETagWithoutAStoredManifestStillGetsAFullPass)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    const std::string serverETag = ServerETag();
    // The host already holds the server's ETag but no manifest is stored, so a full pass still
    // runs.
    Answer answer = Check(serverETag);
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ(serverETag, answer.etag.value_or("<none>"));
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
}

TEST_F(UpdateTest, AServerStatusOtherThan200FailsTheCheck)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    const struct {
        std::string path;
        int status;
    } cases[] = { { "/status/304/manifest.xml", 304 }, { "/status/404/manifest.xml", 404 },
        { "/status/500/manifest.xml", 500 }, { "/update/missing.xml", 404 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = m_server->Url(c.path);
        Answer answer = Check(std::nullopt, url);
        EXPECT_EQ(-1, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        // The message ends with a space after the status code.
        EXPECT_EQ("Failed to check for updates with URL: " + url + ". HTTP Result: " + std::to_string(c.status) + " ",
            answer.message.value_or("<none>"));
    }
    // A failed check never creates the extensions folder.
    EXPECT_FALSE(fs::exists(Extensions()));
}

TEST_F(UpdateTest, AnAnswerWithoutETagSkipsTheUpdate)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    // The /noetag/ path serves the manifest without an ETag. The answer has status 0 and no ETag,
    // nothing is installed, and not one GET is made.
    Answer answer = Check(std::nullopt, m_server->Url("/noetag/update/manifest.xml"));
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ("", answer.etag.value_or("<none>"));
    EXPECT_FALSE(fs::exists(Extensions()));
    EXPECT_EQ(0, Occurrences(m_server->AccessLog(), "GET "));
}

TEST_F(UpdateTest, VersionsDecideWhatIsInstalledAndWhere)
{
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")) + KestrumEntry("2.0.0", PublishKestrum("2.0.0")));
    ASSERT_EQ(0, Check(std::nullopt).status);
    ASSERT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));

    // Older and equal versions are not even downloaded: their archives are gone.
    for (const char* version : { "0.9.0", "1.0.0" }) {
        SCOPED_TRACE(version);
        // gone.zip was never published, so any download would fail. The pass still completes
        // because no archive is fetched.
        PublishManifest(ExtensionEntry(kBundle, version, m_server->Url("/ext/gone.zip")) +
                        KestrumEntry("2.0.0", m_server->Url("/kestrum/gone.zip")));
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ(ServerETag(), answer.etag.value_or("<none>")) << answer.outcome.value_or("");
        EXPECT_EQ((std::vector<std::string> { "1.0.0" }), Children(Extensions()));
        // The runtime folder still holds only 2.0.0 and its local manifest.
        EXPECT_EQ((std::vector<std::string> { "2.0.0", "KestrumManifest.xml" }), Children(Work() + "/Kestrum"));
    }

    // Newer ones are installed beside the old; a taken version folder gets "__2".
    PublishManifest(ExtensionEntry(kBundle, "1.1.0", PublishExtension("1.1.0")) + KestrumEntry("3.0.0", PublishKestrum("3.0.0")));
    // Newer versions install beside the old, and the local runtime manifest now points at 3.0.0.
    EXPECT_EQ(ServerETag(), Check(std::nullopt).etag.value_or("<none>"));
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.1.0", "1.1.0"));
    EXPECT_NE(std::string::npos,
        kqtest::ReadFileBytes(Work() + "/Kestrum/KestrumManifest.xml").find("<Release>./3.0.0/bin/release.bin</Release>"));

    // An empty, pre-existing 1.2.0 folder forces the install into 1.2.0__2 and is itself left
    // empty.
    fs::create_directories(Extensions() + "/1.2.0");
    PublishManifest(ExtensionEntry(kBundle, "1.2.0", PublishExtension("1.2.0")));
    Answer answer = Check(std::nullopt);
    EXPECT_EQ(ServerETag(), answer.etag.value_or("<none>"));
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.2.0__2", "1.2.0")) << answer.outcome.value_or("");
    EXPECT_TRUE(fs::is_empty(Extensions() + "/1.2.0"));
    EXPECT_TRUE(NoDownloadsLeft());
}

TEST_F(UpdateTest, BadArchivesFailTheInstallAndChangeNothing)
{
    // The valid archive is reused both for the truncated case and for the checksum case.
    const std::string good = kqtest::MakeZip(ExtensionEntries(kBundle, "1.0.0"));
    const struct {
        const char* name;
        std::string archive;
        std::string sha256;
        const char* outcome;
        const char* log;
    } cases[] = {
        { "manifest outside a merx folder", kqtest::MakeZip({ { "hello/manifest.xml", ExtensionManifestXml(kBundle, "1.0.0") } }),
            "", "Integrity verification failed.", "" },
        { "another bundle id", kqtest::MakeZip(ExtensionEntries("com.example.other", "1.0.0")), "",
            "Integrity verification failed.", "BundleID mismatch. On Server:com.example.hello, Downloaded:com.example.other" },
        { "another version", kqtest::MakeZip(ExtensionEntries(kBundle, "1.0.1")), "", "Integrity verification failed.",
            "Version mismatch" },
        { "an entry climbing out", kqtest::MakeZip({ { "hello/merx/manifest.xml", ExtensionManifestXml(kBundle, "1.0.0") },
                                       { "../../escaped.txt", "out" } }),
            "", ": Refusing entry \"../../escaped.txt\"", "" },
        { "an absolute entry", kqtest::MakeZip({ { "/tmp/ostrel-absolute-entry.txt", "out" } }), "", ": Refusing entry", "" },
        { "no archive at all", "this is not a ZIP file", "", ": truncated or not a ZIP archive", "" },
        { "half an archive", good.substr(0, good.size() / 2), "", ": truncated or not a ZIP archive", "" },
        { "a wrong checksum", good, std::string(64, '0'), "Checksum mismatch for ", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Publish("/ext/bad.zip", c.archive);
        // Each case republishes both the archive and the manifest at the same paths, overwriting
        // the previous case.
        PublishManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/ext/bad.zip"), c.sha256));
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(0, answer.status);
        // An empty ETag tells the host its copy is not current, so the next check retries.
        EXPECT_EQ("", answer.etag.value_or("<none>"));  // the host's (none): the next check retries
        EXPECT_NE(std::string::npos, answer.outcome.value_or("").find(c.outcome)) << answer.outcome.value_or("");
        EXPECT_NE(std::string::npos, answer.outcome.value_or("").find("failed: extension com.example.hello 1.0.0: "))
            << answer.outcome.value_or("");
        EXPECT_TRUE(Children(Extensions()).empty());
        EXPECT_TRUE(NoDownloadsLeft());
        // An empty log string means the case checks nothing in the log.
        if (*c.log) {
            EXPECT_NE(std::string::npos, kqtest::ReadFileBytes(LogPath()).find(c.log));
        }
    }
    // No place an escaping entry could have landed may hold its file.
    EXPECT_FALSE(fs::exists(Work() + "/cache/escaped.txt"));
    EXPECT_FALSE(fs::exists(Work() + "/escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/ostrel-absolute-entry.txt"));

    // The same archive with its true checksum installs.
    m_server->Publish("/ext/good.zip", good);
    // The same bytes with their true digest install, so the failures came from content, not from
    // pinning itself.
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/ext/good.zip"), Sha256(m_server->DocumentPath("/ext/good.zip"))));
    Answer answer = Check(std::nullopt);
    EXPECT_EQ(ServerETag(), answer.etag.value_or("<none>")) << answer.outcome.value_or("");
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
}


TEST_F(UpdateTest, BundleIdsAndVersionsThatWouldLeaveTheirFolderAreRefused)
{
    const struct {
        std::string id;
        std::string version;
    } cases[] = { { "../../escaped", "1.0.0" }, { "..", "1.0.0" }, { kBundle, "1.0.0/../../../escaped" },
        { ".staging-x", "1.0.0" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.version);
        m_server->Publish("/ext/odd.zip", kqtest::MakeZip(ExtensionEntries(c.id, c.version)));
        PublishManifest(ExtensionEntry(c.id, c.version, m_server->Url("/ext/odd.zip")));
        Answer answer = Check(std::nullopt);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        EXPECT_NE(std::string::npos, answer.outcome.value_or("").find("Unusable bundle id or version for a folder name"))
            << answer.outcome.value_or("");
        EXPECT_TRUE(Children(Work() + "/extensions").empty());
    }
    EXPECT_FALSE(fs::exists(Work() + "/escaped"));
    EXPECT_FALSE(fs::exists(m_data + "/Talvo/escaped"));
    // Each refusal happens before the archive is fetched.
    EXPECT_EQ(0, Occurrences(m_server->AccessLog(), "GET /ext/"));
}

TEST_F(UpdateTest, BadRuntimeArchivesFailTheirIntegrityCheck)
{
    const struct {
        const char* name;
        kqtest::ArchiveEntries entries;
    } cases[] = {
        { "two runtimes", KestrumEntries("2.0.0", true, true) },
        { "no debug file", KestrumEntries("2.0.0", false) },
        { "another version", KestrumEntries("2.0.1") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Publish("/kestrum/bad.zip", kqtest::MakeZip(c.entries));
        PublishManifest(KestrumEntry("2.0.0", m_server->Url("/kestrum/bad.zip")));
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        EXPECT_NE(std::string::npos, answer.outcome.value_or("").find("Kestrum 2.0.0: Integrity Verification Failed."))
            << answer.outcome.value_or("");
        // No runtime folder content may remain after a refused runtime.
        EXPECT_TRUE(Children(Work() + "/Kestrum").empty());
        EXPECT_TRUE(NoDownloadsLeft());
    }
    EXPECT_NE(std::string::npos, kqtest::ReadFileBytes(LogPath()).find("Kestrum integrity verification failed."));
}

TEST_F(UpdateTest, AnInterruptedInstallIsNeverCountedAndIsCleanedUp)
{
    // What a crash in the middle of a copy leaves: a staging folder holding
    // a complete-looking manifest.
    const std::string staging = Extensions() + "/.staging-0e1c2f7a";
    fs::create_directories(staging + "/hello/merx");
    kqtest::WriteFileBytes(staging + "/hello/merx/manifest.xml", ExtensionManifestXml(kBundle, "1.0.0"));
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    Answer answer = Check(std::nullopt);
    EXPECT_EQ(ServerETag(), answer.etag.value_or("<none>")) << answer.outcome.value_or("");
    EXPECT_EQ((std::vector<std::string> { "1.0.0" }), Children(Extensions()));
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
}



// The disk says no: an install that cannot be written fails its pass,
// changes nothing installed, leaves no download or staging folder, names
// the path and the system's reason, and the next pass completes once the
// disk is fine. The suite runs as root; each test mounts what it needs
// (unmounted whatever happens) and skips where it may not.
class UpdateDiskTest : public UpdateTest {
protected:
    // Every folder and file below `root` ("path/" and "path=content"),
    // without the log files.
    static std::vector<std::string> TreeOf(const std::string& root)
    {
        // Paths are relative to root. Anything starting with "logs" is skipped, a directory is
        // "path/" and a file is "path=content". Sorting makes two snapshots comparable.
        std::vector<std::string> tree;
        if (!fs::is_directory(root))
            return tree;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string path = fs::relative(entry.path(), root).string();
            if (path.rfind("logs", 0) == 0)
                continue;
            tree.push_back(entry.is_directory() ? path + "/" : path + "=" + kqtest::ReadFileBytes(entry.path().string()));
        }
        std::sort(tree.begin(), tree.end());
        return tree;
    }

    // An extension with a file of `noiseBytes` that cannot be compressed.
    std::string PublishLargeExtension(const std::string& version, std::size_t noiseBytes)
    {
        // The fixed seed 7 gives the same noise on every run, and random bytes stay about
        // noiseBytes after compression.
        std::mt19937 random(7);
        std::string noise(noiseBytes, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random());
        kqtest::ArchiveEntries entries = ExtensionEntries(kBundle, version);
        entries.push_back({ "hello/noise.bin", noise });
        const std::string path = "/ext/large-" + version + ".zip";
        m_server->Publish(path, kqtest::MakeZip(entries));
        return m_server->Url(path);
    }

    void InstallFirstVersion()
    {
        PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
        ASSERT_EQ(ServerETag(), Check(std::nullopt).etag.value_or("<none>"));
        ASSERT_TRUE(ExtensionComplete(Extensions() + "/1.0.0", "1.0.0"));
    }

    // Offers 1.1.0 from `url` to a pass that must fail; returns its outcome.
    std::string FailingPass(const std::string& url)
    {
        // A snapshot of the whole working folder, compared after the pass to show nothing changed.
        const std::vector<std::string> before = TreeOf(Work());
        PublishManifest(ExtensionEntry(kBundle, "1.1.0", url));
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));  // the next check retries
        EXPECT_EQ(before, TreeOf(Work()));
        EXPECT_TRUE(NoDownloadsLeft());
        // The agent must still run and still answer after the failed pass.
        EXPECT_TRUE(IsRunning(m_started.back()));
        EXPECT_TRUE(WaitUntilServing());
        return answer.outcome.value_or("");
    }

    void NextPassInstalls()
    {
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(ServerETag(), answer.etag.value_or("<none>")) << answer.outcome.value_or("");
        EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.1.0", "1.1.0"));
        // The retry adds 1.1.0 beside 1.0.0 and leaves no downloads.
        EXPECT_EQ((std::vector<std::string> { "1.0.0", "1.1.0" }), Children(Extensions()));
        EXPECT_TRUE(NoDownloadsLeft());
    }
};

TEST_F(UpdateDiskTest, AnExtensionFolderTooSmallForTheArchiveFailsThePassAndChangesNothing)
{
    std::string whyNot;
    // 2 << 20 is a 2 MiB tmpfs mounted over the extensions folder before the first install, so
    // 1.0.0 lives on it. 3 << 20 bytes of noise below cannot fit.
    auto small = kqtest::ScratchMount::Tmpfs(Work() + "/extensions", 2 << 20, whyNot);
    if (!small)
        GTEST_SKIP() << "this test mounts a 2 MiB tmpfs, which is not allowed here: " << whyNot;
    InstallFirstVersion();
    const std::string outcome = FailingPass(PublishLargeExtension("1.1.0", 3 << 20));
    EXPECT_NE(std::string::npos, outcome.find("failed: extension com.example.hello 1.1.0: ")) << outcome;
    EXPECT_NE(std::string::npos, outcome.find(Extensions() + "/.staging-")) << outcome;
    EXPECT_NE(std::string::npos, outcome.find("No space left on device")) << outcome;

    // 64 << 20 is 64 MiB, enough for the retry.
    ASSERT_TRUE(small->Resize(64 << 20));
    NextPassInstalls();
}

TEST_F(UpdateDiskTest, AReadOnlyExtensionFolderFailsThePassAndChangesNothing)
{
    InstallFirstVersion();
    std::string whyNot;
    // A bind mount: the agent's open log file would keep a whole file
    // system from being remounted read-only.
    auto readOnly = kqtest::ScratchMount::ReadOnlyBind(Work() + "/extensions", whyNot);
    // The bind is made after the first install, because that install needs to write.
    if (!readOnly)
        GTEST_SKIP() << "this test binds the extensions folder read-only, which is not allowed here: " << whyNot;
    const std::string outcome = FailingPass(PublishExtension("1.1.0"));
    EXPECT_NE(std::string::npos, outcome.find(Extensions() + "/.staging-")) << outcome;
    EXPECT_NE(std::string::npos, outcome.find("Read-only file system")) << outcome;

    ASSERT_TRUE(readOnly->MakeWritable());
    NextPassInstalls();
}

#ifdef OSTRELCTL_PATH

// The client library talks only to an agent of its own user: checks go
// through ostrelctl run as the agent's user.
class UpdateAsUserTest : public UpdateDiskTest {
protected:
    // Runs ostrelctl as the agent's user through setpriv, with the agent's environment, and parses
    // "status: N\netag: E\nmessage: M\n". The offsets come from the prefix lengths: 8 for "status:
    // ", 7 for "\netag: " and 10 for "\nmessage: ". The extra 1 in 11 drops the final newline. The
    // message becomes the outcome.
    Answer CheckAsAgentUser()
    {
        const std::string out = m_dir.File("ctl.out");
        const std::string command = "setpriv --reuid=" + m_agentUser + " --regid=" + m_agentGroup +
                                    " --clear-groups env OSTREL_HOME='" + m_home + "' OSTREL_RUNTIME_DIR='" + m_runtime +
                                    "' XDG_DATA_HOME='" + m_data + "' '" + OSTRELCTL_PATH + "' check-updates --url '" +
                                    m_manifestUrl + "' >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string text = kqtest::ReadFileBytes(out);
        // 7: the server answered and the pass failed, which some cases expect.
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 7)) << text;
        Answer answer;
        const auto etag = text.find("\netag: ");
        const auto message = text.find("\nmessage: ");
        if (text.rfind("status: ", 0) != 0 || etag == std::string::npos || message == std::string::npos) {
            ADD_FAILURE() << "unexpected answer: " << text;
            return answer;
        }
        answer.status = std::stoi(text.substr(8, etag - 8));
        answer.etag = text.substr(etag + 7, message - etag - 7);
        answer.outcome = text.substr(message + 10, text.size() - message - 11);
        return answer;
    }

    bool WaitForPipe()
    {
        // Polls for up to 2000 × 10 ms = 20 s. It gives up early if the agent exits.
        for (int i = 0; i < 2000 && IsRunning(m_started.back()); ++i) {
            if (fs::exists(CtrlPipe()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(UpdateAsUserTest, AWorkingFolderTheAgentMayNotWriteFailsThePassAndChangesNothing)
{
    // Root writes anywhere: the agent runs as an unprivileged user, with
    // the working folder (and everything installed) left to root.
    InstallFirstVersion();
    // The root agent and its client are stopped before ownership changes hand things to the
    // unprivileged user.
    m_client->Dispose(true);
    m_client.Reset();
    const pid_t rootAgent = m_started.back();
    ::kill(rootAgent, SIGTERM);
    ASSERT_NE(-1, WaitForExit(rootAgent));
    m_agentUser = "nobody";
    m_agentGroup = "nogroup";
    // By default the chown is recursive; passing "" changes only the path itself.
    auto giveToAgent = [](const std::string& path, const char* options = "-R") {
        return std::system(("chown " + std::string(options) + " nobody:nogroup '" + path + "'").c_str()) == 0;
    };
    // Adds group and other read and search on the scratch folder so nobody can reach the files
    // below it.
    fs::permissions(m_dir.Path(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec, fs::perm_options::add);
    // Readable, so that the pass gets as far as writing.
    ASSERT_EQ(0, std::system(("chmod -R go+rX '" + Work() + "'").c_str()));
    // m_data and Talvo are given non-recursively, while the runtime folder and logs are given with
    // their content. Work and everything installed stay root's.
    ASSERT_TRUE(giveToAgent(m_data, ""));
    ASSERT_TRUE(giveToAgent(m_data + "/Talvo", ""));
    ASSERT_TRUE(giveToAgent(m_runtime));
    ASSERT_TRUE(giveToAgent(Work() + "/logs"));
    StartAgent();
    ASSERT_TRUE(WaitForPipe()) << kqtest::ReadFileBytes(StderrPath());

    const std::vector<std::string> before = TreeOf(Work());
    PublishManifest(ExtensionEntry(kBundle, "1.1.0", PublishExtension("1.1.0")));
    Answer failed = CheckAsAgentUser();
    EXPECT_EQ(0, failed.status);
    EXPECT_EQ("", failed.etag.value_or("<none>"));
    const std::string outcome = failed.outcome.value_or("");
    EXPECT_NE(std::string::npos, outcome.find("failed: extension com.example.hello 1.1.0: ")) << outcome;
    // The write fails at the download folder under cache/install.
    EXPECT_NE(std::string::npos, outcome.find(Work() + "/cache/install/")) << outcome;
    EXPECT_NE(std::string::npos, outcome.find("Permission denied")) << outcome;
    EXPECT_EQ(before, TreeOf(Work()));
    EXPECT_TRUE(NoDownloadsLeft());
    EXPECT_TRUE(IsRunning(m_started.back()));

    // Giving Work to the agent recursively is what lets the next pass install.
    ASSERT_TRUE(giveToAgent(Work()));
    Answer next = CheckAsAgentUser();
    EXPECT_EQ(ServerETag(), next.etag.value_or("<none>")) << next.outcome.value_or("");
    EXPECT_TRUE(ExtensionComplete(Extensions() + "/1.1.0", "1.1.0"));
    EXPECT_EQ((std::vector<std::string> { "1.0.0", "1.1.0" }), Children(Extensions()));
    EXPECT_TRUE(NoDownloadsLeft());
}


// ostrelctl check-updates, through the client library: it tells what happened.
TEST_F(UpdateTest, OstrelctlReportsWhatTheCheckDid)
{
    auto run = [&](const std::string& arguments) {
        const std::string out = m_dir.File("ctl.out");
        // The same environment the agent was started with, so ostrelctl reaches this agent.
        const std::string command = "env OSTREL_HOME='" + m_home + "' OSTREL_RUNTIME_DIR='" + m_runtime +
                                    "' XDG_DATA_HOME='" + m_data + "' '" + OSTRELCTL_PATH + "' check-updates " + arguments +
                                    " >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(out));
    };
    PublishManifest(ExtensionEntry(kBundle, "1.0.0", PublishExtension("1.0.0")));
    const std::string etag = ServerETag();

    auto [code, text] = run("--url '" + m_manifestUrl + "'");
    EXPECT_EQ(0, code) << text;
    // Only the prefix is compared, because the duration after "took " varies.
    EXPECT_EQ(0u, text.find("status: 0\netag: " + etag + "\nmessage: installed extension com.example.hello 1.0.0 in " +
                            Extensions() + "/1.0.0; took ")) << text;

    std::tie(code, text) = run("--url '" + m_manifestUrl + "' --etag '" + etag + "'");
    EXPECT_EQ(0, code) << text;
    EXPECT_EQ("status: 0\netag: " + etag + "\nmessage: already current\n", text);

    m_server->Publish("/ext/bad.zip", "not an archive");
    PublishManifest(ExtensionEntry(kBundle, "2.0.0", m_server->Url("/ext/bad.zip")));
    std::tie(code, text) = run("--url '" + m_manifestUrl + "' --etag '" + etag + "'");
    // Exit status 7 means the server answered but the pass failed; status stays 0.
    EXPECT_EQ(7, code) << text;
    EXPECT_EQ(0u, text.find("status: 0\netag: " + etag + "\nmessage: failed: extension com.example.hello 2.0.0: archive " +
                            m_server->Url("/ext/bad.zip") + ": truncated or not a ZIP archive; took "))
        << text;

    const std::string missing = m_server->Url("/status/404/manifest.xml");
    std::tie(code, text) = run("--url '" + missing + "'");
    // A check that failed at the server exits with 1 and reports status -1 with an empty ETag.
    EXPECT_EQ(1, code) << text;
    EXPECT_EQ("status: -1\netag: \nmessage: Failed to check for updates with URL: " + missing + ". HTTP Result: 404 \n", text);
}

#endif

// The agent is killed (SIGKILL) at random moments of an install, again and
// again. Whatever the moment, the folders hold the old extension and at most
// a complete new one (never a partial one where a scan would count it), and
// a fresh agent's next check completes the new one.
class UpdateCrashTest : public UpdateTest {
protected:
    // 60 files of at least 16 KiB each make the install long enough for kills to land inside it.
    static constexpr int kFiles = 60;
    static constexpr const char* kBig = "com.example.big";

    static std::string FileText(int index, const std::string& version)
    {
        // "file 3 of 2.0.0\n" is 16 characters, so 1024 copies give exactly 16384 bytes. Different
        // indexes and versions give different content.
        std::string line = "file " + std::to_string(index) + " of " + version + "\n";
        std::string text;
        while (text.size() < 16 * 1024)
            text += line;
        return text;
    }

    static kqtest::ArchiveEntries BigEntries(const std::string& version)
    {
        kqtest::ArchiveEntries entries { { "big/merx/manifest.xml", ExtensionManifestXml(kBig, version) } };
        for (int i = 0; i < kFiles; ++i)
            entries.push_back({ "big/data/" + std::to_string(i) + ".txt", FileText(i, version) });
        return entries;
    }

    std::string BigFolder() const { return Work() + "/extensions/" + kBig; }

    // Compares the manifest, reads every data file's index from its name with stoi ("12.txt" gives
    // 12), checks its content, and requires exactly kFiles files. A missing file or folder throws,
    // which counts as incomplete.
    bool BigComplete(const std::string& folder, const std::string& version)
    {
        try {
            if (kqtest::ReadFileBytes(folder + "/big/merx/manifest.xml") != ExtensionManifestXml(kBig, version))
                return false;
            int files = 0;
            for (const auto& entry : fs::directory_iterator(folder + "/big/data")) {
                const std::string name = entry.path().filename().string();
                if (kqtest::ReadFileBytes(entry.path().string()) != FileText(std::stoi(name), version))
                    return false;
                ++files;
            }
            return files == kFiles;
        } catch (...) {
            return false;
        }
    }

    // Every folder a scan would count is whole; the local runtime manifest,
    // when there is one, names files that exist.
    void ExpectNothingPartial()
    {
        // Staging folders are skipped. Every other folder must be 1.0.0, or a name starting with
        // 2.0.0 such as 2.0.0__2, and must be whole.
        for (const std::string& name : Children(BigFolder())) {
            if (name.rfind(".staging-", 0) == 0)
                continue;
            const std::string version = name == "1.0.0" ? "1.0.0" : "2.0.0";
            EXPECT_TRUE(name == "1.0.0" || name.rfind("2.0.0", 0) == 0) << name;
            EXPECT_TRUE(BigComplete(BigFolder() + "/" + name, version)) << name;
        }
        EXPECT_TRUE(BigComplete(BigFolder() + "/1.0.0", "1.0.0"));
        const std::string kestrum = Work() + "/Kestrum";
        if (fs::exists(kestrum + "/KestrumManifest.xml")) {
            const std::string manifest = kqtest::ReadFileBytes(kestrum + "/KestrumManifest.xml");
            // The release path starts after "<Release>./", which is 11 characters, and runs to
            // "</Release>", for example "2.0.0/bin/release.bin".
            const auto start = manifest.find("<Release>./");
            const auto end = manifest.find("</Release>");
            ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << manifest;
            const std::string release = manifest.substr(start + 11, end - start - 11);
            EXPECT_EQ("release 2.0.0", kqtest::ReadFileBytes(kestrum + "/" + release));
        }
        for (const std::string& name : Children(kestrum)) {
            // Staging folders, the local manifest and names containing ".tmp-" are skipped. Every
            // remaining runtime folder must hold both complete files.
            if (name.rfind(".staging-", 0) == 0 || name == "KestrumManifest.xml" || name.find(".tmp-") != std::string::npos)
                continue;
            EXPECT_EQ("release 2.0.0", kqtest::ReadFileBytes(kestrum + "/" + name + "/bin/release.bin")) << name;
            EXPECT_EQ("debug 2.0.0", kqtest::ReadFileBytes(kestrum + "/" + name + "/bin/debug.bin")) << name;
        }
    }

    void ResetToOldState()
    {
        // Removes every extension version but 1.0.0, the whole runtime folder and the stored
        // manifest, returning to the state after the first install.
        for (const std::string& name : Children(BigFolder()))
            if (name != "1.0.0")
                fs::remove_all(BigFolder() + "/" + name);
        fs::remove_all(Work() + "/Kestrum");
        fs::remove(Work() + "/logs/ZorbManifest.xml");
    }

    void KillAgent(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        EXPECT_NE(-1, WaitForExit(pid));
    }
};

TEST_F(UpdateCrashTest, AKilledInstallLeavesTheOldOrTheNewExtensionWhole)
{
    constexpr int kRounds = 50;
    m_server->Publish("/ext/big-1.0.0.zip", kqtest::MakeZip(BigEntries("1.0.0")));
    PublishManifest(ExtensionEntry(kBig, "1.0.0", m_server->Url("/ext/big-1.0.0.zip")));
    ASSERT_EQ(ServerETag(), Check(std::nullopt).etag.value_or("<none>"));
    ASSERT_TRUE(BigComplete(BigFolder() + "/1.0.0", "1.0.0"));

    m_server->Publish("/ext/big-2.0.0.zip", kqtest::MakeZip(BigEntries("2.0.0")));
    PublishManifest(ExtensionEntry(kBig, "2.0.0", m_server->Url("/ext/big-2.0.0.zip")) + KestrumEntry("2.0.0", PublishKestrum("2.0.0")));
    const std::string serverETag = ServerETag();

    // How long one whole pass takes: kills land anywhere within it.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(serverETag, Check(std::nullopt).etag.value_or("<none>"));
    const auto passTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(BigComplete(BigFolder() + "/2.0.0", "2.0.0"));
    ResetToOldState();

    // The seed goes into the trace, so a failing run can be repeated with the same delays.
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", pass " + std::to_string(passTime.count()) + " us");
    std::mt19937 random(seed);
    // Delays range up to 110% of the pass. With a 200000 µs pass they run from 0 to 220000 µs, so
    // some kills land after the pass is done.
    std::uniform_int_distribution<long> delay(0, passTime.count() * 11 / 10);
    pid_t agent = m_started.back();
    // The loop stops at the first failure, so one broken state is not followed by more rounds.
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round replaces the agent, starting with the one SetUp or the previous round left
        // running.
        KillAgent(agent);
        agent = StartServingAgent();
        // Execute blocks until the agent answers or dies, so it runs on its own thread while this
        // thread waits and kills. An exception from the dead agent is ignored.
        std::thread check([this] {
            try {
                base::AutoReleasePoolScope pool;
                auto* request = ncomm::INCRequest::Request(KQSTR("merx.checkforupdates"));
                request->Params()->Set(KQSTR("updateurl"), data::IKQString::UTF8String(m_manifestUrl.c_str()));
                m_client->Execute(request);
            } catch (const base::KQException&) {
                // The agent died under the call: expected.
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        KillAgent(agent);
        // Joined after the kill, so the thread has returned before the folders are inspected.
        check.join();
        ExpectNothingPartial();

        // A fresh agent finishes the job and clears what the killed one left.
        agent = StartServingAgent();
        // A fresh agent must complete 2.0.0 and clear what the killed one left.
        Answer answer = Check(std::nullopt);
        EXPECT_EQ(serverETag, answer.etag.value_or("<none>")) << answer.outcome.value_or("");
        EXPECT_EQ((std::vector<std::string> { "1.0.0", "2.0.0" }), Children(BigFolder()));
        EXPECT_TRUE(BigComplete(BigFolder() + "/2.0.0", "2.0.0"));
        ExpectNothingPartial();
        for (const std::string& name : Children(Work() + "/Kestrum")) {
            EXPECT_EQ(std::string::npos, name.find(".staging-")) << name;
            EXPECT_EQ(std::string::npos, name.find(".tmp-")) << name;
        }
        EXPECT_TRUE(NoDownloadsLeft());
        // Undo the install so the next round kills a pass that starts from 1.0.0 alone.
        ResetToOldState();
    }
}

}
