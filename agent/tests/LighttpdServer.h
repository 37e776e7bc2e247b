#pragma once
// A second real HTTP server (lighttpd from Debian) on 127.0.0.1 for one test:
// its own configuration, logs and document folder in the given directory, a
// free port, run in the foreground and stopped by pid. Static files carry
// lighttpd's own ETags. Besides the documents it serves:
//   /gz/…              the documents with "Content-Encoding: gzip" whatever
//                      the request asked (publish gzip bytes there)
//   /hop/N/…           redirects to /hop/N-1/… (N = 1…9, codes 301, 302, 303,
//                      307, 308 in turn); /hop/0/… redirects to /…
//   /loop/…            redirects to itself
//   /away/…            redirects (302) to `redirectBase` + "/…" when given
// With `tls` (certificate and key, PEM) it speaks https only.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kqtest {

struct LighttpdOptions {
    std::string redirectBase;  // e.g. another server's "http://127.0.0.1:<port>"
    std::string certificatePem;
    std::string privateKeyPem;
};

class LighttpdServer {
public:
    explicit LighttpdServer(const std::string& directory, LighttpdOptions options = {});
    ~LighttpdServer();
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by `path` (which starts with "/").
    std::string Url(const std::string& path) const;
    // Writes a document (folders made as needed), through a rename.
    void Publish(const std::string& path, const std::string& bytes) const;
    // The request lines of the access log, in order.
    std::string AccessLog() const;

private:
    bool Start();
    void Stop();
    std::string Config() const;

    std::string m_directory;
    std::string m_root;
    LighttpdOptions m_options;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}
