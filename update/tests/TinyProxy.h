#pragma once
// A real forward proxy (tinyproxy) on 127.0.0.1 for one test: its own
// configuration and log in the given folder, a free port, stopped by pid.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace updatetest {

struct ProxyCredentialsPair {
    std::string user;
    std::string password;
};

class TinyProxy {
public:
    // With credentials the proxy answers 407 to requests without them.
    TinyProxy(const std::string& directory, std::optional<ProxyCredentialsPair> basicAuth = std::nullopt);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string HostPort() const;
    // The request lines the proxy logged ("GET http://… HTTP/1.1",
    // "CONNECT host:port HTTP/1.1"), in order.
    std::vector<std::string> Requests() const;
    std::string Log() const;

private:
    bool Start(const std::optional<ProxyCredentialsPair>& basicAuth);
    void Stop();

    std::string m_directory;
    std::string m_logPath;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}
