/*
 * Builds one agent's private install, runtime and data folders inside a temporary tree, and
 * derives the agent's paths, environment and process from them. The constructor copies the program
 * and its startup options into the install folder and creates the other two, so every later call
 * assumes that layout. Pipe and lock names also carry the current user's name.
 */
#include "AgentTree.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace ostrel_bench {

AgentTree::AgentTree(const std::string& prefix, const std::string& agentProgram, const std::string& configuration)
    : m_tree(prefix)
    , m_home(m_tree.File("install"))
    , m_runtime(m_tree.File("run"))
    , m_data(m_tree.File("data"))
{
    CopyFile(agentProgram, m_home + "/bin/ostrel", 0755);
    CopyFile(configuration, m_home + "/configuration/StartupOptions.xml", 0644);
    std::filesystem::create_directories(m_runtime);
    std::filesystem::create_directories(m_data);
}

std::string AgentTree::CtrlPipe() const
{
    return m_runtime + "/com.talvo.kta.ctrl-ZV7-" + UserName();
}

std::string AgentTree::LockFile() const
{
    return m_runtime + "/com.talvo.kta.ZVServiceManager.4-" + UserName() + ".lock";
}

std::string AgentTree::LogFile() const
{
    return m_data + "/Talvo/Ostrel4/logs/Ostrel_native.log";
}

std::vector<std::pair<std::string, std::string>> AgentTree::Environment() const
{
    return { { "OSTREL_HOME", m_home }, { "OSTREL_RUNTIME_DIR", m_runtime }, { "XDG_DATA_HOME", m_data } };
}

void AgentTree::Export() const
{
    for (const auto& [name, value] : Environment())
        setenv(name.c_str(), value.c_str(), 1);
}

Child AgentTree::StartAgent(const std::vector<std::pair<std::string, std::string>>& extra) const
{
    std::vector<std::pair<std::string, std::string>> environment = Environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    // Spawn puts `extra` after the tree's three variables, and both replace any inherited variable
    // of the same name.
    return Child::Spawn({ m_home + "/bin/ostrel", "-launchedbymerx" }, environment);
}

pid_t AgentTree::AgentPid() const
{
    // Content that does not begin with a positive decimal number, such as an empty or unwritten
    // lock, gives -1.
    std::string text = ReadFile(LockFile());
    long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

}
