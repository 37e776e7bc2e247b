/*
 * Runs a small scripted HTTP/1.1 server on the loopback interface for tests, over plain TCP or
 * TLS. The constructor binds an ephemeral port and starts acceptLoop on a thread; each accepted
 * socket gets its own thread running serve, which loops readRequest, records the request under
 * m_mutex, asks the handler for a ScriptedResponse and sends it with writeResponse. All socket
 * waits go through poll on the socket together with the shared eventfd m_wakeFd, so the
 * destructor's single write to that eventfd ends every wait in every thread before it joins them.
 * Connection hides the difference between recv/send and SSL_read/SSL_write behind the same
 * non-blocking retry loops.
 */
#include "TestHttpServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

namespace wexa::testing {

namespace {

// Bounds every poll wait on a connection, so a silent client releases its thread after 30 seconds.
constexpr int kIdleTimeoutMs = 30000;
// Checked before each read, so the header buffer can exceed this by at most one 16384-byte read
// before the request is rejected.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

// ASCII-only and independent of locale, e.g. "Content-Length" becomes "content-length".
std::string toLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // E.g. "  a b \t" yields "a b"; text of only blanks yields an empty view.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A peer that goes away must fail our writes with EPIPE, not kill the test.
void blockSigpipeOnThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Builds a server TLS context from the PEM identity and throws if either PEM fails to parse or
// does not load.
SSL_CTX* makeTlsContext(const PemIdentity& identity)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        throw std::runtime_error("SSL_CTX_new failed");
    BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool ok = certificate && key && SSL_CTX_use_certificate(context, certificate) == 1
        && SSL_CTX_use_PrivateKey(context, key) == 1;
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the parsed
    // objects are released whether loading succeeded or not.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("loading the test certificate failed");
    }
    return context;
}

} // namespace

// One accepted socket, plain or TLS, non-blocking; every wait also watches the
// server's stop event.
class TestHttpServer::Connection {
public:
    Connection(int fd, int wakeFd, SSL_CTX* tls)
        : m_fd(fd)
        , m_wakeFd(wakeFd)
    {
        // Non-blocking mode makes every read and write return at once, so all waiting happens in
        // waitFor, where the stop event is also watched.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        if (tls) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, m_fd);
        }
    }

    ~Connection()
    {
        // A close_notify is sent only when a TLS session exists; the socket is closed after the
        // SSL object is freed.
        if (m_ssl) {
            if (m_handshakeDone)
                SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }

    // A plain connection has nothing to negotiate; TLS retries SSL_accept after each wait until it
    // completes, times out or the server stops.
    bool handshake()
    {
        if (!m_ssl)
            return true;
        for (;;) {
            const int result = SSL_accept(m_ssl);
            if (result == 1) {
                m_handshakeDone = true;
                return true;
            }
            if (!waitForTls(result))
                return false;
        }
    }

    // Appends what arrives to `buffer`; false at end of stream, on error or stop.
    bool readSome(std::string& buffer)
    {
        char chunk[16384];
        for (;;) {
            if (m_ssl) {
                const int result = SSL_read(m_ssl, chunk, sizeof chunk);
                if (result > 0) {
                    buffer.append(chunk, static_cast<std::size_t>(result));
                    return true;
                }
                if (!waitForTls(result))
                    return false;
            } else {
                const ssize_t result = ::recv(m_fd, chunk, sizeof chunk, 0);
                if (result > 0) {
                    buffer.append(chunk, static_cast<std::size_t>(result));
                    return true;
                }
                // A zero result is an orderly close by the peer; EAGAIN and EINTR wait for
                // readability and then retry.
                if (result == 0 || (errno != EAGAIN && errno != EINTR) || !waitFor(POLLIN))
                    return false;
            }
        }
    }

    // Loops because a send may take only part of the data; false on a socket error, idle timeout
    // or server stop.
    bool writeAll(std::string_view data)
    {
        while (!data.empty()) {
            if (m_ssl) {
                const int result = SSL_write(m_ssl, data.data(), static_cast<int>(data.size()));
                if (result > 0)
                    data.remove_prefix(static_cast<std::size_t>(result));
                else if (!waitForTls(result))
                    return false;
            } else {
                const ssize_t result = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (result > 0)
                    data.remove_prefix(static_cast<std::size_t>(result));
                else if ((errno != EAGAIN && errno != EINTR) || !waitFor(POLLOUT))
                    return false;
            }
        }
        return true;
    }

    // Sends `size` bytes from the start of the file; under TLS it reads 64 KiB at a time with
    // pread and encrypts through writeAll, since sendfile bypasses the TLS layer.
    bool sendFile(int fileFd, off_t size)
    {
        off_t offset = 0;
        if (m_ssl) {
            std::string chunk(1 << 16, '\0');
            while (offset < size) {
                const ssize_t count = ::pread(fileFd, chunk.data(), chunk.size(), offset);
                // A zero count means the file ended before `size` bytes, which is treated as
                // failure.
                if (count <= 0 || !writeAll(std::string_view(chunk.data(), static_cast<std::size_t>(count))))
                    return false;
                offset += count;
            }
            return true;
        }
        while (offset < size) {
            // sendfile advances `offset` itself, so the loop condition tracks progress with no
            // extra bookkeeping.
            const ssize_t result = ::sendfile(m_fd, fileFd, &offset, static_cast<std::size_t>(size - offset));
            if (result > 0 || (result < 0 && errno == EINTR))
                continue;
            if (result == 0 || errno != EAGAIN || !waitFor(POLLOUT))
                return false;
        }
        return true;
    }

    // Sleeps, unless the server stops first (then false).
    bool pause(std::chrono::milliseconds delay)
    {
        pollfd wake{m_wakeFd, POLLIN, 0};
        // Returns true only when the full delay passes without the eventfd becoming readable.
        return ::poll(&wake, 1, static_cast<int>(delay.count())) == 0;
    }

private:
    // The stop event wins even when the socket is also ready; a 30-second timeout yields false.
    bool waitFor(short events)
    {
        pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, kIdleTimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            // ready is zero on timeout, so an idle connection counts as failed.
            return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    // Maps an OpenSSL failure onto the poll direction it needs; any other error clears the
    // thread's error queue and ends the connection.
    bool waitForTls(int result)
    {
        switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return waitFor(POLLIN);
        case SSL_ERROR_WANT_WRITE:
            return waitFor(POLLOUT);
        default:
            ERR_clear_error();
            return false;
        }
    }

    int m_fd;
    int m_wakeFd;
    SSL* m_ssl = nullptr;
    bool m_handshakeDone = false;
};

namespace {

// Reads one request from `connection`; false when the peer is gone.
bool readRequest(TestHttpServer::Connection& connection, std::string& buffer, RecordedRequest& request)
{
    // E.g. "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" yields method "GET", target "/a" and header "host"
    // set to "x"; bytes after the blank line stay in `buffer` for the body or the next request.
    std::size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeaderBytes || !connection.readSome(buffer))
            return false;
    }
    const std::string_view head(buffer.data(), headerEnd);
    const auto firstLineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, firstLineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
        return false;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // A head holding only the request line has no header lines, so the header loop is skipped.
    std::size_t lineStart = firstLineEnd == std::string_view::npos ? head.size() : firstLineEnd + 2;
    while (lineStart < head.size()) {
        auto lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = head.size();
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers[toLower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
        lineStart = lineEnd + 2;
    }
    // Removes the head and its blank line, leaving the buffer at the first body byte.
    buffer.erase(0, headerEnd + 4);

    // Looks up a header and lower-cases its value, so "100-Continue" matches as well.
    const auto header = [&request](const char* name) {
        const auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : toLower(it->second);
    };
    // The interim response is sent before reading the body, since the client may hold the body
    // back until it sees it.
    if (header("expect") == "100-continue" && !connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
        return false;

    // Each chunk is a hex size line, that many bytes and a CRLF; e.g. "5\r\nhello\r\n0\r\n\r\n"
    // appends "hello" and returns at the zero-size chunk after consuming its CRLF.
    if (header("transfer-encoding") == "chunked") {
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer.find("\r\n")) == std::string::npos) {
                if (!connection.readSome(buffer))
                    return false;
            }
            const std::size_t size = std::stoul(buffer.substr(0, lineEnd), nullptr, 16);
            buffer.erase(0, lineEnd + 2);
            // Waits for the chunk data plus its trailing CRLF, so the erase below never runs past
            // the buffer.
            while (buffer.size() < size + 2) {
                if (!connection.readSome(buffer))
                    return false;
            }
            request.body.append(buffer, 0, size);
            buffer.erase(0, size + 2);
            if (size == 0)
                return true;
        }
    }
    const auto length = request.headers.find("content-length");
    // With no Content-Length the body is empty, so the next bytes begin the next request.
    const std::size_t bodySize = length == request.headers.end() ? 0 : std::stoul(length->second);
    while (buffer.size() < bodySize) {
        if (!connection.readSome(buffer))
            return false;
    }
    request.body = buffer.substr(0, bodySize);
    buffer.erase(0, bodySize);
    return true;
}

// Writes one scripted response; false means the connection must end, either because writing failed
// or because the body length was marked only by closing.
bool writeResponse(TestHttpServer::Connection& connection, const RecordedRequest& request,
                   const ScriptedResponse& response)
{
    int fileFd = -1;
    off_t bodySize = static_cast<off_t>(response.body.size());
    if (!response.bodyFile.empty()) {
        fileFd = ::open(response.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fileFd < 0 || ::fstat(fileFd, &info) != 0) {
            if (fileFd >= 0)
                ::close(fileFd);
            return false;
        }
        // A body file overrides `body`, and its size at open time becomes the advertised length.
        bodySize = info.st_size;
    }

    std::string head;
    if (!response.interimHeaders.empty()) {
        head = "HTTP/1.1 103 Early Hints\r\n";
        for (const auto& [name, value] : response.interimHeaders)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
    }
    head += "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // Without a Content-Length the client can find the body's end only when the connection closes,
    // so the header says so.
    if (response.sendContentLength)
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    else
        head += "Connection: close\r\n";
    head += "\r\n";

    // HEAD, 204 and 304 send the head only, yet Content-Length still reflects the body; e.g. HEAD
    // with body "abc" sends "Content-Length: 3" and no bytes after it.
    const bool hasBody = request.method != "HEAD" && response.status != 204 && response.status != 304;
    bool ok = connection.writeAll(head);
    if (ok && hasBody) {
        if (fileFd >= 0) {
            ok = connection.sendFile(fileFd, bodySize);
        } else if (response.trickleBytes > 0) {
            std::string_view rest = response.body;
            while (ok && !rest.empty()) {
                const auto piece = rest.substr(0, response.trickleBytes);
                rest.remove_prefix(piece.size());
                // Each piece is followed by the delay, and the send ends early if the server stops
                // during a pause.
                ok = connection.writeAll(piece) && connection.pause(response.trickleDelay);
            }
        } else {
            ok = connection.writeAll(response.body);
        }
    }
    if (fileFd >= 0)
        ::close(fileFd);
    // Returning false after a close-delimited body makes serve drop the connection, which ends the
    // body for the client.
    return ok && response.sendContentLength;
}

} // namespace

TestHttpServer::TestHttpServer(RequestHandler handler, std::optional<PemIdentity> tls)
    : m_handler(std::move(handler))
{
    // The context is held as shared_ptr<void> with a deleter that frees it, so the header needs no
    // OpenSSL types.
    if (tls)
        m_tlsContext = std::shared_ptr<void>(makeTlsContext(*tls), [](void* context) {
            SSL_CTX_free(static_cast<SSL_CTX*>(context));
        });

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_listenFd < 0 || m_wakeFd < 0)
        throw std::runtime_error("test server: socket or eventfd failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel pick a free port, which getsockname then reports.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 64) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        ::close(m_wakeFd);
        throw std::runtime_error("test server: bind or listen failed");
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    // The accept thread is joined first so that no connection thread can be added while the list
    // is taken below.
    m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock hands the threads over, then they are joined without holding it.
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads)
        thread.join();
    ::close(m_listenFd);
    ::close(m_wakeFd);
}

std::string TestHttpServer::baseUrl() const
{
    return std::string(m_tlsContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can read it while connection threads keep
    // appending.
    return m_requests;
}

void TestHttpServer::acceptLoop()
{
    // Each thread that writes to sockets blocks SIGPIPE for itself, because a signal mask is per
    // thread.
    blockSigpipeOnThisThread();
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop event ends the loop even when a connection is waiting to be accepted.
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the thread starts, so connectionCount includes connections that are still
        // handshaking.
        ++m_connectionCount;
        std::lock_guard lock(m_mutex);
        // The lock is needed because requests() and the destructor also take m_mutex.
        m_connectionThreads.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd)
{
    blockSigpipeOnThisThread();
    // A null TLS context gives a plain connection.
    Connection connection(fd, m_wakeFd, static_cast<SSL_CTX*>(m_tlsContext.get()));
    if (!connection.handshake())
        return;
    std::string buffer;
    for (;;) {
        RecordedRequest request;
        if (!readRequest(connection, buffer, request))
            return;
        {
            std::lock_guard lock(m_mutex);
            // The request is stored before the handler runs, so it is visible through requests()
            // even while the handler is still working.
            m_requests.push_back(request);
        }
        // The handler runs without the lock and may run on several connection threads at once; it
        // may itself call requests().
        const ScriptedResponse response = m_handler(request);
        if (!writeResponse(connection, request, response))
            return;
    }
}

} // namespace wexa::testing
