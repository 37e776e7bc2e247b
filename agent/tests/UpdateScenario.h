#pragma once
// What the update tests publish and ask: manifests, archives' entries, and
// one "merx.checkforupdates" call with its answer.

#include "AgentFixture.h"
#include "ArchiveWriter.h"

#include <optional>
#include <string>
#include <vector>

#include <kqfoundation/ncomm/INCService.h>

namespace kqtest {

struct UpdateAnswer {
    int status = 99;
    std::optional<std::string> etag;
    std::optional<std::string> message;
    std::optional<std::string> outcome;
};

// Sends "merx.checkforupdates" through `client`; a failed call adds a test
// failure (with the agent's log at `logPath`) and gives the default answer.
UpdateAnswer AskForUpdates(kqfoundation::ncomm::INCService* client, const std::string& url,
    const std::optional<std::string>& etag, const std::string& logPath);

std::string ExtensionManifestXml(const std::string& id, const std::string& version);
ArchiveEntries ExtensionEntries(const std::string& id, const std::string& version);
std::string KestrumManifestXml(const std::string& version, bool secondRuntime = false);
ArchiveEntries KestrumEntries(const std::string& version, bool debugFile = true, bool secondRuntime = false);
std::string ExtensionEntry(const std::string& id, const std::string& version, const std::string& url,
    const std::string& sha256 = "");
std::string KestrumEntry(const std::string& version, const std::string& url);
// The whole update manifest around the given entries.
std::string ZorbManifest(const std::string& available);

// sha256sum's digest of a file.
std::string Sha256(const std::string& path);
int Occurrences(const std::string& text, const std::string& part);
// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> Children(const std::string& folder);

// The outcome of an answer, or a marker when there is none.
std::string OutcomeOf(const UpdateAnswer& answer);

// An agent whose configuration and environment a test changes between
// checks: each ReplaceAgent() stops the one started before (or it would keep
// serving in the new one's place) and starts a new one.
class UpdateAgentTest : public AgentFixture {
protected:
    void TearDown() override;
    // The default working folder at log level INFO (the per-item lines of a
    // pass are part of what is checked), plus `extraProperties`.
    void WriteUpdateConfig(const std::string& extraProperties = "");
    void ReplaceAgent();

    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_client;
    pid_t m_agent = -1;
};

}
