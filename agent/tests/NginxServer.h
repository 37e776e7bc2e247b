#pragma once
// A real HTTP server (nginx from Debian) on 127.0.0.1 for one test: its own
// configuration, logs and document folder in the given directory, a free
// port, one process (no master), stopped by pid. Static files carry nginx's
// own ETags. Besides the documents it serves:
//   /status/<code>/…  answers <code> (304, 404 or 500) to everything
//   /noetag/…         the documents without an ETag header

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kqtest {

class NginxServer {
public:
    explicit NginxServer(const std::string& directory);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
    std::string Url(const std::string& path) const;
    // Writes a document (folders made as needed).
    void Publish(const std::string& path, const std::string& bytes) const;
    void Unpublish(const std::string& path) const;
    std::string DocumentPath(const std::string& path) const { return m_root + path; }
    // The request lines of the access log ("HEAD /x HTTP/1.1"), in order.
    std::string AccessLog() const;

private:
    bool Start();
    void Stop();

    std::string m_directory;
    std::string m_root;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}
