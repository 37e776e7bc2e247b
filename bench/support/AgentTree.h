#pragma once
// An isolated tree for one real agent: its install folder (bin/ostrel, a copy
// of the program, and configuration/StartupOptions.xml), its runtime
// directory (control pipe and lock) and its application-data directory (log
// and working folder). Nothing is shared with any other agent on the machine.

#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"

namespace ostrel_bench {

class AgentTree {
public:
    AgentTree(const std::string& prefix, const std::string& agentProgram, const std::string& configuration);

    const std::string& Home() const { return m_home; }
    const std::string& Runtime() const { return m_runtime; }
    const std::string& Data() const { return m_data; }
    std::string File(const std::string& name) const { return m_tree.File(name); }
    std::string CtrlPipe() const;
    std::string LockFile() const;
    std::string LogFile() const;
    // What points the agent, and the client library, at this tree.
    std::vector<std::pair<std::string, std::string>> Environment() const;
    // Sets Environment() in this process (the client library reads it).
    void Export() const;

    // Starts bin/ostrel as a child of this process.
    Child StartAgent(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
    // The pid the running agent wrote into its lock file, or -1.
    pid_t AgentPid() const;

private:
    TempTree m_tree;
    std::string m_home;
    std::string m_runtime;
    std::string m_data;
};

}
