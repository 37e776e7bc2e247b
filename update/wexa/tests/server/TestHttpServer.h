#pragma once

#include "TestCertificates.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wexa::testing {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;                         // as sent: path and query, or an absolute URL through a proxy
    std::map<std::string, std::string> headers; // names lower-cased; a repeated name keeps the last value
    std::string body;                           // de-chunked
};

// What the server answers to one request.
struct ScriptedResponse {
    int status = 200;
    std::string reason = "OK";
    // Sent verbatim and in order, so names keep their case and may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, a "103 Early Hints" response with these headers goes first.
    std::vector<std::pair<std::string, std::string>> interimHeaders;
    // Served with sendfile instead of `body` when set (plain HTTP only).
    std::filesystem::path bodyFile;
    bool sendContentLength = true;
    // With trickleBytes > 0 the body goes out that many bytes at a time with
    // trickleDelay between the pieces.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleDelay{0};
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, serving each
// connection on a thread of its own with keep-alive; with an identity it
// speaks TLS. The destructor stops and joins every thread. A connection idle
// for 30 seconds is closed, so nothing waits forever.
class TestHttpServer {
public:
    explicit TestHttpServer(RequestHandler handler, std::optional<PemIdentity> tls = std::nullopt);
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string baseUrl() const;
    // Requests received so far, in order. A request is recorded before its
    // response is sent.
    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const { return m_connectionCount.load(); }

    class Connection;

private:
    void acceptLoop();
    void serve(int fd);

    RequestHandler m_handler;
    std::shared_ptr<void> m_tlsContext; // SSL_CTX, kept opaque here
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<std::size_t> m_connectionCount{0};

    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::thread> m_connectionThreads;
    std::thread m_acceptThread;
};

} // namespace wexa::testing
