/*
 * Test fixture that builds a throwaway install tree for the agent, starts agent processes with a
 * controlled environment and talks to them over their pipes. SetUp creates bin, configuration and
 * runtime directories under m_dir, copies the binary in and writes the default startup
 * configuration. StartAgent forks and execs the agent and records each pid, so TearDown can kill
 * those still running. WaitUntilServing pings the control pipe until the agent answers. Pipe paths
 * come from the runtime directory and the user the agent runs as.
 */
#include "AgentFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/system/IKQEnvironment.h>

#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program under test"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the default configuration file"
#endif

using namespace kqfoundation;

namespace kqtest {

// Wraps entries in the outer elements of a configuration file; entries are inserted without
// escaping.
std::string ConfigXml(const std::string& entries)
{
    return "<?xml version=\"1.0\"?><kqconfig version=\"1.0\"><kqmap>" + entries + "</kqmap></kqconfig>";
}

void AgentFixture::SetUp()
{
    m_home = m_dir.File("install");
    m_runtime = m_dir.File("run");
    m_data = m_dir.File("data");
    std::filesystem::create_directories(m_home + "/bin");
    std::filesystem::create_directories(m_home + "/configuration");
    std::filesystem::create_directories(m_runtime);
    // By default copy_file throws if the target exists, so SetUp expects a fresh directory.
    std::filesystem::copy_file(OSTREL_AGENT_BINARY, m_home + "/bin/ostrel");
    ::chmod((m_home + "/bin/ostrel").c_str(), 0755);
#ifdef OSTREL_UPDATE_MODULE
    // Where an install has it: the agent loads it on the first update call.
    std::filesystem::create_directories(m_home + "/lib");
    std::filesystem::create_symlink(OSTREL_UPDATE_MODULE, m_home + "/lib/libostrel-update.so");
#endif
    WriteConfig(DefaultConfig());
}

void AgentFixture::TearDown()
{
    // Only agents this fixture started are killed. An already reaped one makes waitpid return -1,
    // so IsRunning is false and it is skipped.
    for (pid_t pid : m_started) {
        if (IsRunning(pid)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

std::string AgentFixture::DefaultConfig()
{
    return ReadFileBytes(OSTREL_DEFAULT_CONFIG);
}

void AgentFixture::WriteConfig(const std::string& xml)
{
    WriteFileBytes(m_home + "/configuration/StartupOptions.xml", xml);
}

pid_t AgentFixture::StartAgent(double idleSeconds)
{
    // The child only sets up its environment and execs. Exit code 126 means the stderr file could
    // not be opened, and 127 means exec failed; WaitForExit reports both as they are.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("OSTREL_RUNTIME_DIR", m_runtime.c_str(), 1);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        // to_string gives six decimals, for example 0.5 becomes "0.500000".
        setenv("OSTREL_IDLE_CHECK_SECONDS", std::to_string(idleSeconds).c_str(), 1);
        for (const auto& [name, value] : m_agentEnvironment)
            setenv(name.c_str(), value.c_str(), 1);
        // What the agent says before its log file exists.
        if (FILE* errors = std::freopen(StderrPath().c_str(), "a", stderr); !errors)
            _exit(126);
        std::string program = m_home + "/bin/ostrel";
        // With an agent user set, setpriv starts the agent under that user and group with
        // supplementary groups cleared.
        if (!m_agentUser.empty()) {
            const std::string user = "--reuid=" + m_agentUser;
            const std::string group = "--regid=" + m_agentGroup;
            execl("/usr/bin/setpriv", "setpriv", user.c_str(), group.c_str(), "--clear-groups", "--", program.c_str(),
                "-launchedbymerx", static_cast<char*>(nullptr));
            _exit(127);
        }
        execl(program.c_str(), program.c_str(), "-launchedbymerx", static_cast<char*>(nullptr));
        _exit(127);
    }
    m_started.push_back(pid);
    return pid;
}

bool AgentFixture::IsRunning(pid_t pid)
{
    // True only while the child has not exited. Calling it reaps a child that has exited, so
    // WaitForExit can no longer get that child's status.
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

int AgentFixture::WaitForExit(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string AgentFixture::AgentUserName() const
{
    // Without an explicit agent user, the agent runs as the test's own user, and that name goes
    // into the pipe paths.
    return m_agentUser.empty() ? Text(system::IKQEnvironment::Instance()->UserName()) : m_agentUser;
}

std::string AgentFixture::CtrlPipe() const
{
    return m_runtime + "/com.talvo.kta.ctrl-ZV7-" + AgentUserName();
}

std::string AgentFixture::ServicePipe() const
{
    return m_runtime + "/com.talvo.kta-ZV7-" + AgentUserName();
}

bool AgentFixture::WaitUntilServing()
{
    // Twenty seconds in all, retrying every 20 ms after any framework exception, such as the pipe
    // not existing yet.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            base::AutoReleasePoolScope pool;
            // A fresh client on each attempt, disposed after a successful ping.
            Ref<ncomm::INCService> probe(NewClient(1));
            probe->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
            probe->Dispose(false);
            return true;
        } catch (const base::IKQException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

ncomm::INCService* AgentFixture::NewServiceClient(int maxConnections)
{
    // Uses the service pipe, while NewClient uses the control pipe; both pass maxConnections and 0
    // to the service unchanged.
    auto* factory = ncomm::INCChannelFactory::PipeFactory(data::IKQString::UTF8String(ServicePipe().c_str()));
    return ncomm::INCService::Service(factory, maxConnections, 0);
}

ncomm::INCService* AgentFixture::NewClient(int maxConnections)
{
    auto* factory = ncomm::INCChannelFactory::PipeFactory(data::IKQString::UTF8String(CtrlPipe().c_str()));
    return ncomm::INCService::Service(factory, maxConnections, 0);
}

}
