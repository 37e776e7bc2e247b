#pragma once
// Runs the real agent program in an isolated tree: its own install folder
// (bin/ostrel and configuration/StartupOptions.xml), runtime directory and
// application-data directory. Clients reach it over its control pipe.

#include <sys/types.h>

#include <string>

#include "TestSupport.h"

#include <kqfoundation/ncomm/INCService.h>

namespace kqtest {

class AgentFixture : public PoolTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the configuration file (the default one unless given).
    void WriteConfig(const std::string& xml);
    // Starts the agent; returns its pid. `idleSeconds` overrides the idle check.
    pid_t StartAgent(double idleSeconds = 60);
    // Waits (bounded) for the agent to exit; its exit status, or -1.
    int WaitForExit(pid_t pid, double seconds = 20);
    bool IsRunning(pid_t pid);
    // Waits (bounded) until the control pipe accepts connections.
    bool WaitUntilServing();

    // The user the agent runs as: the test's own unless m_agentUser is set.
    std::string AgentUserName() const;
    std::string CtrlPipe() const;
    // The service pipe, which the agent serves too.
    std::string ServicePipe() const;
    std::string StderrPath() const { return m_dir.File("stderr"); }
    std::string LogPath() const { return m_data + "/Talvo/Ostrel4/logs/Ostrel_native.log"; }
    kqfoundation::ncomm::INCService* NewClient(int maxConnections = 2);
    kqfoundation::ncomm::INCService* NewServiceClient(int maxConnections = 2);

    static std::string DefaultConfig();
    static std::string ConfigWith(const std::string& entries);

    TempDir m_dir;
    std::string m_home;
    std::string m_runtime;
    std::string m_data;
    std::vector<pid_t> m_started;
    // When set, agents started from now on run as this unprivileged user
    // and group (through setpriv), and the pipes carry the user's name.
    std::string m_agentUser;
    std::string m_agentGroup;
    // Extra variables every agent started from now on gets (name, value).
    std::vector<std::pair<std::string, std::string>> m_agentEnvironment;
};

// A minimal configuration with the given extra "kqentry" elements.
std::string ConfigXml(const std::string& entries);

}
