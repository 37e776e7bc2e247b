#include "TinyProxy.h"

#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace updatetest {

namespace {

constexpr int kStartAttempts = 5;

}

TinyProxy::TinyProxy(const std::string& directory, std::optional<ProxyCredentialsPair> basicAuth)
    : m_directory(directory)
    , m_logPath(directory + "/tinyproxy.log")
{
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start(basicAuth))
            return;
    }
    throw std::runtime_error("tinyproxy did not start; see " + directory);
}

TinyProxy::~TinyProxy()
{
    Stop();
}

bool TinyProxy::Start(const std::optional<ProxyCredentialsPair>& basicAuth)
{
    m_port = kqtest::FreeLoopbackPort();
    const std::string configPath = m_directory + "/tinyproxy.conf";
    std::ostringstream config;
    config << "Port " << m_port << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 30\n"
           << "LogFile \"" << m_logPath << "\"\n"
           << "LogLevel Connect\n"
           << "MaxClients 20\n"
           << "Allow 127.0.0.1\n";
    if (basicAuth)
        config << "BasicAuth " << basicAuth->user << " " << basicAuth->password << "\n";
    kqtest::WriteFileBytes(configPath, config.str());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outputPath = m_directory + "/tinyproxy.out";
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = OSTREL_TINYPROXY;
    std::string foreground = "-d";
    std::string configFlag = "-c";
    char* argv[] = { program.data(), foreground.data(), configFlag.data(), const_cast<char*>(configPath.c_str()), nullptr };
    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);

    bool exited = false;
    const bool ready = kqtest::WaitUntil([&] {
        if (kqtest::ChildExited(m_pid)) {
            exited = true;
            return true;
        }
        return kqtest::AcceptsOnLoopback(m_port);
    });
    if (ready && !exited)
        return true;
    if (!exited)
        Stop();
    m_pid = -1;
    return false;
}

void TinyProxy::Stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    if (!kqtest::WaitUntil([&] { return kqtest::ChildExited(m_pid); }, std::chrono::seconds(5))) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

std::string TinyProxy::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TinyProxy::Log() const
{
    try {
        return kqtest::ReadFileBytes(m_logPath);
    } catch (...) {
        return {};
    }
}

std::vector<std::string> TinyProxy::Requests() const
{
    std::vector<std::string> requests;
    std::istringstream lines(Log());
    const std::string marker = "): ";
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Request (file descriptor") == std::string::npos)
            continue;
        const auto start = line.find(marker);
        if (start != std::string::npos)
            requests.push_back(line.substr(start + marker.size()));
    }
    return requests;
}

}
