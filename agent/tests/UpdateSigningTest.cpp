// Signed update channels, end to end: keys made and manifests signed by the
// real minisign program, served by nginx, checked by a real agent configured
// with "updatepublickeys".

#include "AgentFixture.h"
#include "ArchiveWriter.h"
#include "NginxServer.h"
#include "UpdateScenario.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

using namespace kqfoundation;
namespace fs = std::filesystem;
using kqtest::Children;
using kqtest::ExtensionEntries;
using kqtest::ExtensionEntry;
using kqtest::KestrumEntries;
using kqtest::KestrumEntry;
using kqtest::Sha256;
using kqtest::UpdateAnswer;
using kqtest::ZorbManifest;

namespace {

// The bundle id that every extension archive and entry in these tests uses.
constexpr const char* kBundle = "com.example.hello";
// The manifest's signature is served at this path plus ".minisig".
constexpr const char* kManifestPath = "/update/manifest.xml";

// Runs a command; its exit status and what it printed (both streams).
std::pair<int, std::string> RunCommand(const std::string& command, const std::string& outputFile)
{
    // Both output streams go into outputFile, which is then read back. The wait status from
    // std::system is decoded, and a command that did not exit normally gives -1.
    const int status = std::system((command + " >'" + outputFile + "' 2>&1").c_str());
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(outputFile) };
}

// A key pair made by minisign itself (no password), and signatures by it.
class MinisignKey {
public:
    // Creates the folder and a password-less key pair in it (-W). A failure throws, which fails
    // the fixture's SetUp or the test that made the key.
    explicit MinisignKey(const std::string& folder)
        : m_folder(folder)
    {
        fs::create_directories(folder);
        const auto [code, text] = RunCommand("minisign -G -W -p '" + folder + "/key.pub' -s '" + folder + "/key.sec'",
            folder + "/out");
        if (code != 0)
            throw std::runtime_error("minisign -G failed: " + text);
    }
    // The base64 line of minisign.pub, as the configuration takes it.
    std::string PublicKey() const
    {
        const std::string file = kqtest::ReadFileBytes(m_folder + "/key.pub");
        // key.pub starts with a comment line. The result is the text between the first and second
        // newline, without either newline.
        const auto start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    }
    std::string PublicKeyFile() const { return m_folder + "/key.pub"; }
    // Signs `file` into `file`.minisig; `legacy` for the "Ed" form; a
    // trusted comment replaces minisign's own (which holds the time).
    void Sign(const std::string& file, bool legacy = false, const std::optional<std::string>& trusted = std::nullopt) const
    {
        // minisign writes the signature beside the file as file.minisig. -l selects the legacy
        // form and -t sets the trusted comment.
        std::string command = "minisign -S -s '" + m_folder + "/key.sec' -m '" + file + "'";
        if (legacy)
            command += " -l";
        if (trusted)
            command += " -t '" + *trusted + "'";
        // Every command run for this key reuses the folder's "out" file for its output.
        const auto [code, text] = RunCommand(command, m_folder + "/out");
        if (code != 0)
            throw std::runtime_error("minisign -S failed: " + text);
    }

private:
    std::string m_folder;
};

class UpdateSigningTest : public kqtest::UpdateAgentTest {
protected:
    void SetUp() override
    {
        UpdateAgentTest::SetUp();
        // The server and the key are made after the base SetUp, inside the test's scratch folder.
        m_server = std::make_unique<kqtest::NginxServer>(m_dir.File("web"));
        m_key = std::make_unique<MinisignKey>(m_dir.File("key"));
    }

    void TearDown() override
    {
        // The agent and its client are torn down first; the web server is destroyed last.
        UpdateAgentTest::TearDown();
        m_server.reset();
    }

    // An agent trusting `keys` ("" for none); a running one quits first.
    void StartServingAgent(const std::string& keys)
    {
        // Without keys, the updatepublickeys property is left out entirely, which gives an
        // unsigned channel. Several keys are passed as one comma-separated string.
        WriteUpdateConfig(keys.empty() ? "" : "<kqentry key=\"updatepublickeys\"><kqstring>" + keys + "</kqstring></kqentry>");
        ReplaceAgent();
    }

    UpdateAnswer Check(std::optional<std::string> etag = std::nullopt)
    {
        // The check always targets the fixed manifest URL; only the ETag varies.
        return kqtest::AskForUpdates(m_client.Get(), m_server->Url(kManifestPath), etag, LogPath());
    }

    // An extension archive on the server and its manifest entry, pinned.
    std::string PinnedEntry(const std::string& version)
    {
        // The digest is taken from the file in the server's document root, the same bytes nginx
        // serves, so the pin matches the download.
        const std::string path = "/ext/" + std::string(kBundle) + "-" + version + ".zip";
        m_server->Publish(path, kqtest::MakeZip(ExtensionEntries(kBundle, version)));
        return ExtensionEntry(kBundle, version, m_server->Url(path), Sha256(m_server->DocumentPath(path)));
    }

    // Publishes the manifest and, unless told otherwise, its signature.
    void PublishSigned(const std::string& manifest, const MinisignKey* key, bool legacy = false,
        const std::optional<std::string>& trusted = std::nullopt)
    {
        // The old signature is removed first, so a signature left by an earlier case never
        // remains. With key null, the next request for it gets 404.
        m_server->Unpublish(std::string(kManifestPath) + ".minisig");
        m_server->Publish(kManifestPath, manifest);
        // Signing happens after publishing because minisign signs the file in the document root in
        // place and writes .minisig beside it.
        if (key)
            key->Sign(m_server->DocumentPath(kManifestPath), legacy, trusted);
    }

    std::string Work() const { return m_data + "/Talvo/Ostrel4"; }
    std::string Extensions() const { return Work() + "/extensions/" + kBundle; }

    std::unique_ptr<kqtest::NginxServer> m_server;
    std::unique_ptr<MinisignKey> m_key;
};

TEST_F(UpdateSigningTest, PrehashedAndLegacySignaturesByATrustedKeyAreAccepted)
{
    // The retired key is listed first and the manifest is signed by the second, so acceptance
    // shows that a key later in the list is also tried.
    MinisignKey retired(m_dir.File("retired"));
    // Two keys configured (rotation): the manifest is signed by the second.
    StartServingAgent(retired.PublicKey() + ", " + m_key->PublicKey());
    const struct {
        const char* name;
        bool legacy;
        const char* version;
    } cases[] = { { "prehashed (ED)", false, "1.0.0" }, { "legacy (Ed)", true, "1.1.0" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublishSigned(ZorbManifest(PinnedEntry(c.version)), m_key.get(), c.legacy);
        const UpdateAnswer answer = Check();
        EXPECT_EQ(0, answer.status);
        // A non-empty ETag in the answer means the pass completed.
        EXPECT_NE("", answer.etag.value_or("")) << kqtest::OutcomeOf(answer);
        EXPECT_TRUE(fs::exists(Extensions() + "/" + c.version + "/hello/main.js")) << kqtest::OutcomeOf(answer);
    }
    EXPECT_NE(std::string::npos, kqtest::ReadFileBytes(LogPath()).find("INFO  Update manifest '" +
                                                                      m_server->Url(kManifestPath) + "' signed by key "));
}

// Every refusal: status 0, the old ETag (""), nothing installed or stored,
// the reason in the outcome and an ERROR line.
TEST_F(UpdateSigningTest, AManifestWithoutAValidSignatureInstallsNothing)
{
    MinisignKey stranger(m_dir.File("stranger"));
    StartServingAgent(m_key->PublicKey());
    // A valid signature by the trusted key, but of other.xml. One case serves it for the real
    // manifest.
    const std::string entry = PinnedEntry("1.0.0");
    const std::string manifest = ZorbManifest(entry);
    const std::string signatureUrl = m_server->Url(std::string(kManifestPath) + ".minisig");
    const std::string otherFile = m_dir.File("other.xml");
    kqtest::WriteFileBytes(otherFile, ZorbManifest(""));
    m_key->Sign(otherFile);

    const struct {
        const char* name;
        std::function<void()> publish;
        std::string why;
    } cases[] = {
        { "no signature", [&] { PublishSigned(manifest, nullptr); },
            "no signature: " + signatureUrl + ": HTTP status 404" },
        { "a key that is not configured", [&] { PublishSigned(manifest, &stranger); }, ", which is not a trusted key" },
        { "the signature of another file",
            [&] {
                // PublishSigned with nullptr clears the old signature and publishes the manifest
                // unsigned; the next line puts other.xml's signature in its place.
                PublishSigned(manifest, nullptr);
                m_server->Publish(std::string(kManifestPath) + ".minisig", kqtest::ReadFileBytes(otherFile + ".minisig"));
            },
            "signature refused: the signature does not match the manifest" },
        { "a manifest changed after signing",
            [&] {
                // The manifest is signed, then its served bytes are replaced, so the signature
                // covers the earlier content.
                PublishSigned(manifest, m_key.get());
                m_server->Publish(kManifestPath, ZorbManifest(entry + "<!-- changed -->"));
            },
            "signature refused: the signature does not match the manifest" },
        { "a garbage signature",
            [&] {
                PublishSigned(manifest, nullptr);
                // A signature file whose second line is not base64.
                m_server->Publish(std::string(kManifestPath) + ".minisig", "untrusted comment: x\nnot base64 at all\n");
            },
            "signature refused: not a minisign signature" },
        { "a signature without a timestamp", [&] { PublishSigned(manifest, m_key.get(), false, "made by hand"); },
            "signature refused: the signature carries no timestamp" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.publish();
        // The host sends an ETag the server never gave, so every case gets a full pass rather than
        // "already current".
        const UpdateAnswer answer = Check(std::string("\"host\""));
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.etag.value_or("<none>"));
        // find must return 0, meaning the outcome begins with this prefix.
        EXPECT_EQ(0u, kqtest::OutcomeOf(answer).find("failed: manifest " + m_server->Url(kManifestPath) + ": ")) << kqtest::OutcomeOf(answer);
        EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find(c.why)) << kqtest::OutcomeOf(answer);
        EXPECT_TRUE(Children(Extensions()).empty());
        // On success the manifest is stored as logs/ZorbManifest.xml; its absence here shows a
        // refused manifest is not stored.
        EXPECT_FALSE(fs::exists(Work() + "/logs/ZorbManifest.xml"));
    }
    EXPECT_NE(std::string::npos, kqtest::ReadFileBytes(LogPath()).find("ERROR Update manifest '"));
    // After every refusal, no archive was fetched from /ext/.
    EXPECT_EQ(std::string::npos, m_server->AccessLog().find("GET /ext/"));
}

// A signature older than the newest accepted for the channel is a replay,
// also after the agent restarts.
TEST_F(UpdateSigningTest, AnOlderSignatureIsAReplayEvenAfterARestart)
{
    StartServingAgent(m_key->PublicKey());
    // The trusted comment sets the signing time to 2000000000. The replay check below compares
    // 1900000000 against it.
    PublishSigned(ZorbManifest(PinnedEntry("2.0.0")), m_key.get(), false, "timestamp:2000000000\tfile:manifest.xml");
    const UpdateAnswer fresh = Check();
    ASSERT_NE("", fresh.etag.value_or("")) << kqtest::OutcomeOf(fresh);
    ASSERT_TRUE(fs::exists(Extensions() + "/2.0.0"));

    // Round 0 uses the same agent and round 1 a restarted one, showing the newest accepted time
    // outlives the process.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "same agent" : "after a restart");
        if (round == 1)
            StartServingAgent(m_key->PublicKey());
        // The new manifest offers 1.0.0 and 3.0.0 but is signed at 1900000000, before 2000000000.
        // It is refused, and neither version may appear.
        PublishSigned(ZorbManifest(PinnedEntry("1.0.0") + PinnedEntry("3.0.0")), m_key.get(), false,
            "timestamp:1900000000\tfile:manifest.xml");
        // The answer must carry back the ETag of the accepted pass.
        const UpdateAnswer replay = Check(fresh.etag);
        EXPECT_EQ(*fresh.etag, replay.etag.value_or("<none>"));
        EXPECT_NE(std::string::npos, kqtest::OutcomeOf(replay).find("signed at 1900000000, older than the newest accepted for this "
                                                          "channel (2000000000): a replay"))
            << kqtest::OutcomeOf(replay);
        EXPECT_EQ((std::vector<std::string> { "2.0.0" }), Children(Extensions()));
    }

    // The same time again, or a newer one, is accepted.
    PublishSigned(ZorbManifest(PinnedEntry("3.0.0")), m_key.get(), false, "timestamp:2000000000\tfile:manifest.xml");
    // A signature at exactly the stored time, 2000000000, is accepted, so 3.0.0 installs.
    const UpdateAnswer again = Check(fresh.etag);
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(again).find("installed extension com.example.hello 3.0.0")) << kqtest::OutcomeOf(again);
}

TEST_F(UpdateSigningTest, AnEntryOfASignedManifestWithoutSha256IsRefused)
{
    StartServingAgent(m_key->PublicKey());
    m_server->Publish("/ext/loose.zip", kqtest::MakeZip(ExtensionEntries(kBundle, "1.0.0")));
    m_server->Publish("/kestrum/pinned.zip", kqtest::MakeZip(KestrumEntries("2.0.0")));
    // The Kestrum entry is written inline because KestrumEntry takes no digest. The extension
    // entry is left unpinned.
    PublishSigned(ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/ext/loose.zip")) +
                               "<Kestrum KestrumVersion=\"2.0.0\" URL=\"" + m_server->Url("/kestrum/pinned.zip") +
                               "\" sha256=\"" + Sha256(m_server->DocumentPath("/kestrum/pinned.zip")) + "\"/>"),
        m_key.get());
    const UpdateAnswer answer = Check();
    // An empty ETag means the pass failed. The runtime still installed below, so the refusal is
    // per entry and not for the whole manifest.
    EXPECT_EQ("", answer.etag.value_or("<none>"));
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find("failed: extension com.example.hello 1.0.0: refused: an entry of a "
                                                      "signed manifest without sha256 (" + m_server->Url("/ext/loose.zip") + ")"))
        << kqtest::OutcomeOf(answer);
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find("installed Kestrum 2.0.0")) << kqtest::OutcomeOf(answer);
    EXPECT_TRUE(Children(Extensions()).empty());
    // The unpinned archive is never downloaded.
    EXPECT_EQ(std::string::npos, m_server->AccessLog().find("GET /ext/loose.zip"));
}

TEST_F(UpdateSigningTest, WithoutKeysAChannelIsTakenAsBeforeAndNoSignatureIsAskedFor)
{
    // With no keys, an unpinned entry installs and no .minisig is ever requested.
    StartServingAgent("");
    m_server->Publish("/ext/loose.zip", kqtest::MakeZip(ExtensionEntries(kBundle, "1.0.0")));
    m_server->Publish(kManifestPath, ZorbManifest(ExtensionEntry(kBundle, "1.0.0", m_server->Url("/ext/loose.zip"))));
    const UpdateAnswer answer = Check();
    EXPECT_NE("", answer.etag.value_or("")) << kqtest::OutcomeOf(answer);
    EXPECT_TRUE(fs::exists(Extensions() + "/1.0.0"));
    EXPECT_EQ(std::string::npos, m_server->AccessLog().find(".minisig"));
}

#ifdef OSTRELCTL_PATH

// The publisher's three commands: channel make, minisign -S, copy to the
// server; the agent installs what they publish, and channel verify agrees.
TEST_F(UpdateSigningTest, AChannelMadeByTheToolAndSignedByMinisignInstalls)
{
    StartServingAgent(m_key->PublicKey());
    const std::string folder = m_dir.File("channel");
    fs::create_directories(folder);
    kqtest::WriteFileBytes(folder + "/hello 1.2.0.zip", kqtest::MakeZip(ExtensionEntries(kBundle, "1.2.0")));
    kqtest::WriteFileBytes(folder + "/runtime.zip", kqtest::MakeZip(KestrumEntries("5.1.0")));
    // The tool's path is single-quoted for the shell.
    const std::string ctl = std::string("'") + OSTRELCTL_PATH + "'";
    const std::string out = m_dir.File("ctl.out");

    // channel make prints the manifest. The file name containing a space must appear
    // percent-encoded as %20 in its URL.
    auto [code, text] = RunCommand(ctl + " channel make --base-url '" + m_server->Url("/chan") + "' '" + folder + "'", out);
    ASSERT_EQ(0, code) << text;
    EXPECT_NE(std::string::npos, text.find(m_server->Url("/chan/hello%201.2.0.zip"))) << text;
    // The printed manifest becomes manifest.xml and is signed. Then the archives, the manifest and
    // its signature are all published under /chan/.
    kqtest::WriteFileBytes(folder + "/manifest.xml", text);
    m_key->Sign(folder + "/manifest.xml");
    for (const char* name : { "hello 1.2.0.zip", "runtime.zip", "manifest.xml", "manifest.xml.minisig" })
        m_server->Publish(std::string("/chan/") + name, kqtest::ReadFileBytes(folder + "/" + name));

    const std::string url = m_server->Url("/chan/manifest.xml");
    // AskForUpdates is called directly because Check always uses kManifestPath.
    const UpdateAnswer answer = kqtest::AskForUpdates(m_client.Get(), url, std::nullopt, LogPath());
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find("installed extension com.example.hello 1.2.0")) << kqtest::OutcomeOf(answer);
    EXPECT_NE(std::string::npos, kqtest::OutcomeOf(answer).find("Kestrum 5.1.0 in ")) << kqtest::OutcomeOf(answer);

    // verify is given the public key file here; below it is given a key line.
    std::tie(code, text) = RunCommand(ctl + " channel verify --key '" + m_key->PublicKeyFile() + "' '" + url + "'", out);
    EXPECT_EQ(0, code) << text;
    EXPECT_NE(std::string::npos, text.find("accepted")) << text;
    MinisignKey stranger(m_dir.File("stranger"));
    std::tie(code, text) = RunCommand(ctl + " channel verify --key '" + stranger.PublicKey() + "' '" + url + "'", out);
    // Exit status 8 with "refused: signed by key" is what verify gives for a key that did not
    // sign.
    EXPECT_EQ(8, code) << text;
    EXPECT_NE(std::string::npos, text.find("refused: signed by key ")) << text;

    // An archive that is neither, and a second runtime, are named.
    kqtest::WriteFileBytes(folder + "/notes.zip", kqtest::MakeZip({ { "readme.txt", "hi" } }));
    // An archive that is neither an extension nor a runtime makes channel make exit with 3.
    std::tie(code, text) = RunCommand(ctl + " channel make --base-url x '" + folder + "'", out);
    EXPECT_EQ(3, code) << text;
    EXPECT_NE(std::string::npos, text.find("notes.zip: neither an extension")) << text;
    fs::remove(folder + "/notes.zip");
    kqtest::WriteFileBytes(folder + "/runtime2.zip", kqtest::MakeZip(KestrumEntries("5.2.0")));
    // Two runtime archives in one folder also give exit status 3.
    std::tie(code, text) = RunCommand(ctl + " channel make --base-url x '" + folder + "'", out);
    EXPECT_EQ(3, code) << text;
    EXPECT_NE(std::string::npos, text.find("two runtimes: runtime.zip and runtime2.zip")) << text;
}

#endif

}
