/*
 * Runs a tinyproxy process for one test. Each start picks a free loopback port, writes a
 * configuration that logs connections into the test folder, spawns the binary and waits until the
 * port accepts. The destructor stops the process by pid, and Requests reads the proxy's log back
 * as request lines.
 */
#include "TinyProxy.h"

#include "TestSupport.h"

#include <sstream>
#include <stdexcept>

namespace updatetest {

namespace {

constexpr int kStartAttempts = 5;

}

TinyProxy::TinyProxy(const std::string& directory, std::optional<ProxyCredentialsPair> basicAuth)
    : m_directory(directory)
    , m_logPath(directory + "/tinyproxy.log")
{
    // Each attempt picks a new port, so a start that fails on one port can succeed on the next;
    // after five failures the constructor throws.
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

    m_pid = kqtest::SpawnServer({ OSTREL_TINYPROXY, "-d", "-c", configPath }, m_directory + "/tinyproxy.out");
    return kqtest::WaitUntilAccepting(m_pid, m_port);
}

void TinyProxy::Stop()
{
    kqtest::StopServer(m_pid);
}

std::string TinyProxy::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TinyProxy::Log() const
{
    // A missing or unreadable log reads as empty text, so Requests then gives an empty list.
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
