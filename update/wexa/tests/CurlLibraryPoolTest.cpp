/*
 * Tests how CurlLibrary keys, keeps and drops pooled curl handles, using the loopback server and
 * pool from ServerFixture. A successful request returns its handle to the pool under a
 * scheme-host-port key, so later requests to the same server reuse both the handle and its
 * connection. A transfer that fails makes the library destroy the handle. A progress handler that
 * refuses a request makes perform throw before anything is sent, and the handle still goes back to
 * the pool. After each perform, the tests read pool().idleCount and the server's connection and
 * request records to tell these outcomes apart.
 */
#include "ServerFixture.h"

#include "wexa/CurlException.h"
#include "wexa/HttpException.h"
#include "wexa/HttpProgressHandler.h"
#include "wexa/HttpResponse.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wexa::testing {
namespace {

// The key keeps scheme, host and port and drops the path and query. A bracketed IPv6 host keeps
// its brackets. The last two checks show that a string without a scheme comes back unchanged and
// that an empty string stays empty.
TEST(CurlLibraryPoolKey, IsSchemeHostAndPort)
{
    const auto check = [](const std::string& url, const std::string& key) {
        // Streaming the URL into the assertion names the failing input, because every check shares
        // this one assertion line.
        EXPECT_EQ(CurlLibrary::poolKey(url), key) << url;
    };
    check("http://example.com:8080/a/b?c=d", "http://example.com:8080");
    check("https://example.com/", "https://example.com");
    check("https://example.com", "https://example.com");
    check("http://[::1]:81/x", "http://[::1]:81");
    check("example.com/path", "example.com/path");
    check("", "");
}

// A loopback port with nothing listening on it.
std::uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zero-initialised address leaves sin_port at 0, so bind lets the kernel pick a free
    // loopback port. getsockname then reads that port back. Closing the socket frees the port, so
    // nothing is listening on it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

using CurlLibraryPool = ServerFixture;

TEST_F(CurlLibraryPool, SuccessfulRequestsReuseOneHandleAndItsConnection)
{
    startServer();
    // All three paths share the base URL and therefore one pool key. That is why one idle handle
    // and one server connection serve all of them.
    for (const char* path : {"/a/b?x=1", "/c", "/d/e"}) {
        HttpRequest request(HttpRequest::GET, url(), path);
        HttpResponse response;
        request.perform(response);
        EXPECT_EQ(response.getStatus(), 200);
    }
    // url() with no path is the base URL, which is the same key that poolKey derives from each
    // full request URL.
    EXPECT_EQ(pool().idleCount(url()), 1u) << "kept under scheme, host and port";
    EXPECT_EQ(server().connectionCount(), 1u);
    EXPECT_EQ(server().requests().size(), 3u);
}

TEST_F(CurlLibraryPool, FailedTransferDestroysTheHandle)
{
    // Connecting to this address fails, so the transfer itself fails instead of returning an HTTP
    // error status.
    const std::string address = "http://127.0.0.1:" + std::to_string(closedPort());
    HttpRequest request(HttpRequest::GET, address, "/x");
    HttpResponse response;
    try {
        request.perform(response);
        FAIL() << "no exception";
    } catch (const CurlException& error) {
        EXPECT_EQ(error.getCode(), 7);
        // The message has the form "curl_easy_perform failed #" followed by the code.
        EXPECT_STREQ(error.what(), "curl_easy_perform failed #7");
    }
    // Zero idle handles shows that the failed handle was destroyed rather than returned to the
    // pool.
    EXPECT_EQ(pool().idleCount(address), 0u);
    // No response arrived, so the status is still HttpResponse's preset of 400.
    EXPECT_EQ(response.getStatus(), 400);
}

class RefusingHandler : public HttpProgressHandler {
public:
    // Records the URL it was asked about and refuses it. onProgress is never relevant here because
    // no transfer starts.
    bool allowRequest(const std::string& url) override
    {
        askedFor = url;
        return false;
    }
    int onProgress(double, double, double, double) override { return 0; }
    std::string askedFor;
};

TEST_F(CurlLibraryPool, RefusedRequestReturnsTheHandleAndSendsNothing)
{
    startServer();
    RefusingHandler refusing;
    HttpRequest request(HttpRequest::GET, url(), "/refused");
    request.setParameter("q", "1");
    HttpResponse response;
    try {
        request.perform(response, &refusing);
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        EXPECT_STREQ(error.what(), "Progress callback rejected network request");
    }
    // The handler sees base plus path without the query parameter q, so it is asked before
    // parameters are appended.
    EXPECT_EQ(refusing.askedFor, url("/refused"));
    // Even though nothing was sent, the handle was taken from the pool and is returned to it,
    // leaving one idle handle.
    EXPECT_EQ(pool().idleCount(url()), 1u);
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(CurlLibraryPool, DefaultProgressHandlerIsAskedWhenNoneIsGiven)
{
    startServer();
    RefusingHandler refusing;
    // The library is created fresh for each test, so this default handler does not carry over to
    // other tests.
    library().setDefaultProgressHandler(&refusing);
    HttpRequest request(HttpRequest::GET, url(), "/default");
    HttpResponse response;
    EXPECT_THROW(request.perform(response), HttpException);
    EXPECT_EQ(refusing.askedFor, url("/default"));
    EXPECT_TRUE(server().requests().empty());
}

} // namespace
} // namespace wexa::testing
