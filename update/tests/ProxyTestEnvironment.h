#pragma once
// Shared pieces of the HTTP and proxy tests: the proxy variables of the
// environment, a captured default log, a proxy script server.

#include "TestHttpServer.h"
#include "TestSupport.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace updatetest {

// Clears every proxy variable libproxy and libcurl read, sets the given
// ones, and puts everything back at destruction.
class ProxyEnvironment {
public:
    ProxyEnvironment() : ProxyEnvironment({}) { }
    explicit ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> variables);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Makes a DEBUG file log the default log for its lifetime.
class LogCapture {
public:
    explicit LogCapture(const std::string& path);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return kqtest::ReadFileBytes(m_path); }

private:
    std::string m_path;
};

// Serves `script` as a proxy auto-configuration file at "/proxy.pac".
class PacServer {
public:
    explicit PacServer(const std::string& script);
    // "pac+http://127.0.0.1:<port>/proxy.pac", as http_proxy names it.
    std::string PacUrl() const { return "pac+" + m_server->baseUrl() + "/proxy.pac"; }
    std::size_t Fetches() const { return m_server->requests().size(); }

private:
    std::unique_ptr<wexa::testing::TestHttpServer> m_server;
};

// A script that sends every host through `hostPort`, with DIRECT as fallback.
std::string ProxyEverythingScript(const std::string& hostPort);

// Counts the occurrences of `needle` in `text`.
std::size_t Count(const std::string& text, const std::string& needle);

}
