/*
 * Shared helpers for the update tests. Manifest builders produce the XML a channel serves: the
 * whole manifest and its extension and runtime entries. Archive builders produce the matching
 * archive contents. AskForUpdates sends one "merx.checkforupdates" request and copies its result
 * map into an UpdateAnswer. Small file and text utilities complete the set. UpdateAgentTest keeps
 * one agent process and one client; ReplaceAgent disposes that client before signalling its agent,
 * then starts a new agent and a new client.
 */
#include "UpdateScenario.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/INCRequest.h>

using namespace kqfoundation;

namespace kqtest {

UpdateAnswer AskForUpdates(ncomm::INCService* client, const std::string& url, const std::optional<std::string>& etag,
    const std::string& logPath)
{
    // The pool releases the autoreleased request and result objects when the function returns, so
    // the answer keeps only std::string copies made with Text.
    base::AutoReleasePoolScope pool;
    auto* request = ncomm::INCRequest::Request(KQSTR("merx.checkforupdates"));
    request->Params()->Set(KQSTR("updateurl"), data::IKQString::UTF8String(url.c_str()));
    // When etag is std::nullopt, no "etag" key is sent at all, which differs from sending an empty
    // string.
    if (etag)
        request->Params()->Set(KQSTR("etag"), data::IKQString::UTF8String(etag->c_str()));
    data::IKQMap* results = nullptr;
    // A thrown KQException becomes a test failure carrying the agent's log. The default
    // UpdateAnswer is returned: status 99 and every optional empty, so callers can keep comparing.
    try {
        results = client->Execute(request)->Results();
    } catch (const base::KQException& error) {
        ADD_FAILURE() << "the check failed: " << Text(error.What()) << "\n" << ReadFileBytes(logPath);
        return UpdateAnswer {};
    }
    UpdateAnswer answer;
    // If "status" is missing or is not a number, status stays at 99. A 99 in an assertion
    // therefore means the agent sent no status.
    if (auto* status = dynamic_cast<data::IKQNumber*>(results->Get(KQSTR("status"))))
        answer.status = status->IntValue();
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (auto* value = dynamic_cast<data::IKQString*>(results->Get(data::IKQString::UTF8String(key))))
            return Text(value);
        return std::nullopt;
    };
    answer.etag = text("etag");
    answer.message = text("message");
    answer.outcome = text("outcome");
    return answer;
}

std::string ExtensionManifestXml(const std::string& id, const std::string& version)
{
    // The manifest an extension archive carries. ExtensionEntries stores it at
    // hello/merx/manifest.xml, and installed copies are compared with it byte for byte.
    return "<Manifest><ExtensionManifest ExtensionBundleId=\"" + id + "\" ExtensionBundleVersion=\"" + version +
           "\"/></Manifest>";
}

ArchiveEntries ExtensionEntries(const std::string& id, const std::string& version)
{
    // "hello/" with empty content is a directory entry. main.js embeds the version, so installs of
    // different versions have different content.
    return { { "hello/", "" }, { "hello/merx/manifest.xml", ExtensionManifestXml(id, version) },
        { "hello/main.js", "console.log('" + version + "');\n" } };
}

std::string KestrumManifestXml(const std::string& version, bool secondRuntime)
{
    // Each runtime block names bin/release.bin and bin/debug.bin. With secondRuntime, the same
    // block is appended again, so the manifest declares two runtimes of the same version.
    std::string runtimes = "<Kestrum KestrumVersion=\"" + version +
                           "\"><Release>bin/release.bin</Release><Debug>bin/debug.bin</Debug></Kestrum>";
    if (secondRuntime)
        runtimes += runtimes;
    return "<?xml version=\"1.0\"?><KestrumManifest Version=\"1.0\">" + runtimes + "</KestrumManifest>";
}

ArchiveEntries KestrumEntries(const std::string& version, bool debugFile, bool secondRuntime)
{
    // With debugFile false, bin/debug.bin is left out of the archive although the manifest still
    // names it.
    ArchiveEntries entries { { "KestrumManifest.xml", KestrumManifestXml(version, secondRuntime) },
        { "bin/release.bin", "release " + version } };
    if (debugFile)
        entries.push_back({ "bin/debug.bin", "debug " + version });
    return entries;
}

std::string ExtensionEntry(const std::string& id, const std::string& version, const std::string& url,
    const std::string& sha256)
{
    // The sha256 attribute is written only for a non-empty digest. The default "" gives an
    // unpinned entry.
    return "<ExtensionManifest ExtensionBundleId=\"" + id + "\" ExtensionBundleVersion=\"" + version + "\" URL=\"" + url +
           "\"" + (sha256.empty() ? "" : " sha256=\"" + sha256 + "\"") + "/>";
}

std::string KestrumEntry(const std::string& version, const std::string& url)
{
    return "<Kestrum KestrumVersion=\"" + version + "\" URL=\"" + url + "\"/>";
}

std::string ZorbManifest(const std::string& available)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZorbManifest><Available>" + available +
           "</Available></ZorbManifest>\n";
}

// Runs sha256sum on the file and reads only the first 64 characters of its output, the hex digest.
// digest is zero-filled, so a short or failed read still returns a terminated string, possibly
// empty.
std::string Sha256(const std::string& path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[65] = {};
    if (!pipe || std::fread(digest, 1, 64, pipe) != 64)
        ADD_FAILURE() << "sha256sum failed";
    if (pipe)
        ::pclose(pipe);
    return digest;
}

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // Each search restarts one character past the previous match, so overlapping matches count:
    // "aa" in "aaaa" gives 3.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> Children(const std::string& folder)
{
    std::vector<std::string> names;
    // A missing folder gives an empty list rather than an exception. Sorting makes the result
    // comparable with vector literals whatever order the directory yields.
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string OutcomeOf(const UpdateAnswer& answer)
{
    return answer.outcome.value_or("<no outcome>");
}

void UpdateAgentTest::TearDown()
{
    // The client is disposed and released before AgentFixture::TearDown runs.
    if (m_client)
        m_client->Dispose(true);
    m_client.Reset();
    AgentFixture::TearDown();
}

void UpdateAgentTest::WriteUpdateConfig(const std::string& extraProperties)
{
    // extraProperties is spliced inside the systemProperties kqmap, so it must consist of whole
    // kqentry elements.
    WriteConfig(ConfigXml("<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
                          "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>3</kqint></kqentry>" +
                          extraProperties + "</kqmap></kqentry>"));
}

void UpdateAgentTest::ReplaceAgent()
{
    // The client goes first, before its agent is signalled. m_agent starts at -1, so the first
    // call starts an agent without killing anything.
    if (m_client)
        m_client->Dispose(true);
    m_client.Reset();
    if (m_agent > 0) {
        ::kill(m_agent, SIGTERM);
        // The ASSERT returns only from ReplaceAgent. WaitForExit returning -1 counts as failing to
        // reap the old agent.
        ASSERT_NE(-1, WaitForExit(m_agent));
    }
    // The new pid is kept so that the next ReplaceAgent stops this agent.
    m_agent = StartAgent();
    ASSERT_TRUE(WaitUntilServing()) << ReadFileBytes(StderrPath());
    m_client = NewClient(2);
}

}
