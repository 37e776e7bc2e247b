/*
 * Checks, against the loopback server fixture, what each HTTP method puts on the wire: where
 * parameters go (query, form body, multipart parts or a raw stream body), how PUT bodies are sized
 * or chunked, which request headers are sent and how response headers are normalised. The proxy
 * tests use the same server as the proxy and check the absolute target and the credential
 * handshake. The debug tests check the trace format and that credentials are starred out of it.
 */
#include "ServerFixture.h"

#include "wexa/CurlException.h"
#include "wexa/HttpException.h"
#include "wexa/HttpResponse.h"
#include "wexa/MultipartParameter.h"
#include "wexa/StreamParameter.h"

#include <cstdlib>
#include <random>
#include <sstream>

namespace wexa::testing {
namespace {

// The fixed seed makes every run produce the same bytes, and keeping the low 8 bits of each draw
// spreads them over all 256 values, NUL, CR and LF included, so binary content is compared byte
// for byte.
std::string randomBytes(std::size_t size)
{
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

struct Part {
    std::string headers;
    std::string content;
};

// Splits a multipart/form-data body into its parts, keyed by field name.
std::map<std::string, Part> parseMultipart(const std::string& contentType, const std::string& body)
{
    std::map<std::string, Part> parts;
    const auto boundaryAt = contentType.find("boundary=");
    if (boundaryAt == std::string::npos)
        return parts;
    // Everything after "boundary=" is taken as the boundary, so the content type must end with it.
    const std::string delimiter = "--" + contentType.substr(boundaryAt + 9);
    std::size_t position = body.find(delimiter);
    while (position != std::string::npos) {
        const std::size_t start = position + delimiter.size();
        // A delimiter followed by "--" is the closing one and ends the scan.
        if (body.compare(start, 2, "--") == 0)
            break;
        const std::size_t next = body.find("\r\n" + delimiter, start);
        if (next == std::string::npos)
            break;
        // A part starts after the CRLF that ends its delimiter line and stops before the CRLF of
        // the next delimiter: with boundary B, "--B\r\nH\r\n\r\nC\r\n--B--" gives headers "H" and
        // content "C".
        const std::string part = body.substr(start + 2, next - start - 2);
        const auto headerEnd = part.find("\r\n\r\n");
        const std::string headers = part.substr(0, headerEnd);
        const auto nameAt = headers.find("name=\"");
        const std::string name = headers.substr(nameAt + 6, headers.find('"', nameAt + 6) - nameAt - 6);
        parts[name] = Part{headers, part.substr(headerEnd + 4)};
        // Skipping the CRLF leaves position on the next delimiter, ready for the top of the loop.
        position = next + 2;
    }
    return parts;
}

using Methods = ServerFixture;

TEST_F(Methods, HeadAsksForHeadersOnly)
{
    startServer([](const RecordedRequest&) {
        ScriptedResponse response;
        response.headers = {{"ETag", "\"v7\""}};
        response.body = std::string(1234, 'x'); // announced by Content-Length, never sent
        return response;
    });
    HttpRequest request(HttpRequest::HEAD, url(), "/manifest.xml");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "HEAD");
    EXPECT_EQ(received.target, "/manifest.xml");
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getHeader("etag"), "\"v7\"");
    EXPECT_EQ(response.getHeader("content-length"), "1234");
    // HEAD carries no body, so the 1234 announced bytes never arrive and the body stays empty;
    // header lookups use lower-case names.
    EXPECT_EQ(response.getBodyText(), "");
}

TEST_F(Methods, PostSendsAFormBodyAndNoQuery)
{
    startServer();
    HttpRequest request(HttpRequest::POST, url(), "/form");
    request.setParameter("b", "x y");
    request.setParameter("a", "1");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/form");
    // Parameters come out in key order, a before b, whatever order they were set in, and a space
    // is encoded as %20.
    EXPECT_EQ(received.body, "a=1&b=x%20y");
    EXPECT_EQ(received.headers.at("content-type"), "application/x-www-form-urlencoded");
    // The form body goes out without an Expect header.
    EXPECT_EQ(received.headers.count("expect"), 0u);
}

TEST_F(Methods, PostWithoutParametersSendsAnEmptyBody)
{
    startServer();
    HttpRequest request(HttpRequest::POST, url(), "/empty");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "POST");
    // Even with nothing to send, POST announces a zero length.
    EXPECT_EQ(received.headers.at("content-length"), "0");
    EXPECT_EQ(received.body, "");
}

TEST_F(Methods, PostWithSeveralMultipartParametersSendsEveryParameterAsAPart)
{
    startServer();
    const std::string fileContent = randomBytes(3000);
    std::istringstream file(fileContent);
    HttpRequest request(HttpRequest::POST, url(), "/upload");
    // Once a multipart parameter is present, the plain string parameter also becomes a part, which
    // is why three parts are expected.
    request.setParameter("title", "hello world");
    request.setParameter("note", std::make_unique<MultipartParameter>("n1", "text/markdown"));
    request.setParameter("file", std::make_unique<StreamParameter>(file, static_cast<std::int64_t>(fileContent.size()),
                                                                   "a.bin", "application/octet-stream"));
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/upload");
    const std::string contentType = received.headers.at("content-type");
    EXPECT_TRUE(contentType.starts_with("multipart/form-data; boundary=")) << contentType;

    const auto parts = parseMultipart(contentType, received.body);
    // ASSERT stops here, so the at() lookups below cannot throw on a missing part.
    ASSERT_EQ(parts.size(), 3u) << received.body.substr(0, 500);
    EXPECT_EQ(parts.at("file").content, fileContent);
    EXPECT_NE(parts.at("file").headers.find("filename=\"a.bin\""), std::string::npos);
    EXPECT_NE(parts.at("file").headers.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(parts.at("note").content, "n1");
    EXPECT_NE(parts.at("note").headers.find("Content-Type: text/markdown"), std::string::npos);
    EXPECT_EQ(parts.at("title").content, "hello world");
}

TEST_F(Methods, PostWithOneStreamSendsItAsTheBodyAndKeepsTheMethod)
{
    startServer();
    const std::string content = randomBytes(70000);
    std::istringstream stream(content);
    HttpRequest request(HttpRequest::POST, url(), "/raw");
    request.setParameter("data", std::make_unique<StreamParameter>(stream, static_cast<std::int64_t>(content.size()),
                                                                   "d.bin", "application/octet-stream"));
    request.setParameter("tag", "t 1");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "POST");
    // With exactly one stream, the stream becomes the whole raw body, and the plain parameter
    // moves to the query even though the method is POST.
    EXPECT_EQ(received.target, "/raw?tag=t%201");
    EXPECT_EQ(received.body, content);
}

TEST_F(Methods, PutUploadsTheStreamWithItsLength)
{
    startServer();
    const std::string content = randomBytes(100 * 1024);
    std::istringstream stream(content);
    // The {name} placeholder is filled with the encoded value, and that parameter is not repeated
    // in the query; mode, the only other plain one, is.
    HttpRequest request(HttpRequest::PUT, url(), "/files/{name}");
    request.setParameter("name", "a b.bin");
    request.setParameter("body", std::make_unique<StreamParameter>(stream, static_cast<std::int64_t>(content.size()),
                                                                   "a.bin", "application/octet-stream"));
    request.setParameter("mode", "replace");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "PUT");
    EXPECT_EQ(received.target, "/files/a%20b.bin?mode=replace");
    // Content-Length comes from the size declared on the StreamParameter, 102400 here.
    EXPECT_EQ(received.headers.at("content-length"), std::to_string(content.size()));
    EXPECT_EQ(received.body, content);
    EXPECT_EQ(response.getStatus(), 200);
}

TEST_F(Methods, PutOfUnknownSizeIsSentChunked)
{
    startServer();
    const std::string content = randomBytes(40000);
    std::istringstream stream(content);
    HttpRequest request(HttpRequest::PUT, url(), "/chunked");
    // A size of -1 leaves the length unknown, so the body has to go out chunked.
    request.setParameter("body", std::make_unique<StreamParameter>(stream, -1, "c.bin", "application/octet-stream"));
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.headers.at("transfer-encoding"), "chunked");
    EXPECT_EQ(received.body, content);
}

TEST_F(Methods, PutWithoutExactlyOneStreamIsRefusedBeforeSending)
{
    startServer();
    std::istringstream first("1");
    std::istringstream second("2");
    // All three setups below fail the same check: no stream at all, two streams, or a
    // MultipartParameter, which does not count as the one stream.
    const auto expectRefused = [&](HttpRequest& request) {
        HttpResponse response;
        try {
            request.perform(response);
            ADD_FAILURE() << "no exception";
        } catch (const HttpException& error) {
            EXPECT_STREQ(error.what(), "PUT request misconfigured: expecting 1 multipart parameter");
        }
    };
    HttpRequest none(HttpRequest::PUT, url(), "/put");
    none.setParameter("plain", "only");
    expectRefused(none);

    HttpRequest two(HttpRequest::PUT, url(), "/put");
    two.setParameter("a", std::make_unique<StreamParameter>(first, 1, "a", "text/plain"));
    two.setParameter("b", std::make_unique<StreamParameter>(second, 1, "b", "text/plain"));
    expectRefused(two);

    HttpRequest textPart(HttpRequest::PUT, url(), "/put");
    textPart.setParameter("a", std::make_unique<MultipartParameter>("v", "text/plain"));
    expectRefused(textPart);

    // Refusal happens before anything is sent, so the server has recorded no request at all.
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(Methods, DeleteCarriesItsParametersInTheQuery)
{
    startServer();
    HttpRequest request(HttpRequest::DELETE, url(), "/items/7");
    request.setParameter("force", "yes");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.method, "DELETE");
    // DELETE puts its parameter in the query string.
    EXPECT_EQ(received.target, "/items/7?force=yes");
}

TEST_F(Methods, RequestHeadersAndUserAgentAreSent)
{
    startServer();
    HttpRequest request(HttpRequest::GET, url(), "/h");
    request.setHeader("X-Token", "abc def");
    request.setHeader("Accept", "text/xml");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.headers.at("x-token"), "abc def");
    EXPECT_EQ(received.headers.at("accept"), "text/xml");
    // The user agent is sent without being set on the request.
    EXPECT_EQ(received.headers.at("user-agent"), "WEXA C++ Library");
}

TEST_F(Methods, ResponseHeadersAreTrimmedLowerCasedAndTheLastOfANameWins)
{
    startServer([](const RecordedRequest&) {
        ScriptedResponse response;
        response.headers = {{"Content-Type", "text/plain"},
                            {"X-Mixed-Case", "  spaced value \t"},
                            {"ETag", " \"abc\" "},
                            {"x-dup", "first"},
                            {"X-DUP", "second"},
                            {"X-Empty", ""}};
        response.body = "b";
        return response;
    });
    HttpRequest request(HttpRequest::GET, url(), "/headers");
    HttpResponse response;
    request.perform(response);

    // Names are lower-cased, values lose surrounding spaces and tabs, the later of x-dup and X-DUP
    // wins, an empty value is kept, and content-length is the length of the one-byte body.
    const std::map<std::string, std::string> expected{{"content-length", "1"}, {"content-type", "text/plain"},
                                                      {"etag", "\"abc\""},     {"x-dup", "second"},
                                                      {"x-empty", ""},         {"x-mixed-case", "spaced value"}};
    EXPECT_EQ(response.getHeaders(), expected);
}

TEST_F(Methods, HeadersOfAnInterimResponseAreNotKept)
{
    startServer([](const RecordedRequest&) {
        ScriptedResponse response;
        response.interimHeaders = {{"Link", "</style.css>; rel=preload"}, {"X-Shared", "interim"}};
        response.headers = {{"X-Shared", "final"}};
        response.body = "b";
        return response;
    });
    HttpRequest request(HttpRequest::GET, url(), "/hints");
    HttpResponse response;
    request.perform(response);

    EXPECT_EQ(response.getStatus(), 200);
    // Only the final response's headers survive: link, sent only in the interim response, is
    // absent, and x-shared holds the final value.
    EXPECT_EQ(response.getHeader("link"), "");
    EXPECT_EQ(response.getHeader("x-shared"), "final");
    EXPECT_EQ(response.getBodyText(), "b");
}

using Proxy = ServerFixture;

// A proxy that asks for credentials (407) before it answers "ok".
ScriptedResponse demandingProxy(const RecordedRequest& request)
{
    ScriptedResponse response;
    // Only the presence of proxy-authorization is checked, not its value.
    if (!request.headers.count("proxy-authorization")) {
        response.status = 407;
        response.reason = "Proxy Authentication Required";
        response.headers = { { "Proxy-Authenticate", "Basic realm=\"proxy\"" } };
        return response;
    }
    response.body = "ok";
    return response;
}

// The loopback server stands in for the proxy: it sees the absolute target,
// and asks for credentials (407) before it answers.
TEST_F(Proxy, RequestsGoThroughTheProxyWithItsCredentialsOnceAsked)
{
    startServer(demandingProxy);
    // The password holds a colon, which has to reach the proxy unchanged inside the encoded
    // credentials.
    library().setProxy("127.0.0.1:" + std::to_string(server().port()), "u", "p:w");
    HttpRequest request(HttpRequest::GET, "http://wexa.invalid", "/path");
    request.setParameter("x", "1");
    HttpResponse response;
    request.perform(response);

    const auto received = server().requests();
    // Two requests: the first goes out without credentials and is refused, and the second repeats
    // it with them.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].headers.count("proxy-authorization"), 0u);
    // Through a proxy, the target is the absolute URL with the query, while host names the origin.
    EXPECT_EQ(received[1].target, "http://wexa.invalid/path?x=1");
    EXPECT_EQ(received[1].headers.at("host"), "wexa.invalid");
    EXPECT_EQ(received[1].headers.at("proxy-authorization"), "Basic dTpwOnc=");
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getBodyText(), "ok");
}

TEST_F(Proxy, WithoutCredentialsNoAuthorizationIsSent)
{
    startServer();
    library().setProxy("127.0.0.1:" + std::to_string(server().port()));
    HttpRequest request(HttpRequest::GET, "http://wexa.invalid", "/path");
    HttpResponse response;
    request.perform(response);

    const auto received = onlyRequest();
    EXPECT_EQ(received.target, "http://wexa.invalid/path");
    EXPECT_EQ(received.headers.count("proxy-authorization"), 0u);
}

// The proxy variables name the loopback server; the origin does not exist.
TEST_F(Proxy, EnvironmentProxyOnlyWhileAllowed)
{
    startServer();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server().port());
    const char* saved = std::getenv("http_proxy");
    // The current http_proxy is saved so it can be put back at the end; no_proxy is cleared so it
    // cannot exempt the origin from the proxy.
    const std::string savedValue = saved ? saved : "";
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");

    HttpRequest request(HttpRequest::GET, "http://wexa.invalid", "/env");
    HttpResponse viaEnvironment;
    request.perform(viaEnvironment);
    // The "ok" body shows that the request reached the loopback server through the proxy variable.
    EXPECT_EQ(viaEnvironment.getBodyText(), "ok");
    EXPECT_EQ(onlyRequest().target, "http://wexa.invalid/env");

    // Not allowed: no proxy named means direct, so the unknown host fails.
    library().setProxyEnvironmentAllowed(false);
    HttpResponse direct;
    // The lookup of the .invalid host fails, and the recorded count stays at one, so the second
    // attempt never reached the server.
    EXPECT_THROW(request.perform(direct), CurlException);
    EXPECT_EQ(server().requests().size(), 1u);

    if (saved)
        ::setenv("http_proxy", savedValue.c_str(), 1);
    else
        ::unsetenv("http_proxy");
}

using DebugOutput = ServerFixture;

TEST_F(DebugOutput, TracesHeadersAndDataCounts)
{
    startServer("hello");
    std::ostringstream trace;
    library().setDebugStream(trace);
    library().setDebug(true);
    HttpRequest request(HttpRequest::GET, url(), "/dbg");
    HttpResponse response;
    request.perform(response);

    const std::string text = trace.str();
    // Each traced piece is prefixed by its kind: outgoing header lines are shown as sent, incoming
    // ones are followed by an extra newline, and data appears only as a byte count.
    EXPECT_NE(text.find("header_out> GET /dbg HTTP/1.1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("header_in> HTTP/1.1 200 OK\r\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("data_in> Read 5 bytes.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("text> "), std::string::npos) << text;

    library().setDebug(false);
    trace.str("");
    HttpRequest quiet(HttpRequest::GET, url(), "/quiet");
    HttpResponse quietResponse;
    quiet.perform(quietResponse);
    // With debugging off again, nothing at all reaches the trace stream.
    EXPECT_EQ(trace.str(), "");
}

// Both authorisation headers and the proxy password stay out of the trace;
// the lines around them stay as they were.
TEST_F(DebugOutput, ShowsCredentialsAsStars)
{
    startServer(demandingProxy);
    std::ostringstream trace;
    library().setDebugStream(trace);
    library().setDebug(true);
    library().setProxy("127.0.0.1:" + std::to_string(server().port()), "u", "s3cr3t-pw");
    HttpRequest request(HttpRequest::GET, "http://wexa.invalid", "/secret");
    request.setHeader("Authorization", "Bearer tok-123");
    HttpResponse response;
    request.perform(response);

    ASSERT_EQ(server().requests().size(), 2u);
    // Starring affects only the trace: the server still gets the real Authorization value.
    EXPECT_EQ(server().requests()[1].headers.at("authorization"), "Bearer tok-123");
    const std::string text = trace.str();
    EXPECT_NE(text.find("header_out> GET http://wexa.invalid/secret HTTP/1.1\r\n"), std::string::npos) << text;
    // Both header names keep their own spelling and CRLF; only the value is replaced.
    EXPECT_NE(text.find("\r\nProxy-Authorization: ***\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nAuthorization: ***\r\n"), std::string::npos) << text;
    // None of the bearer token, the proxy password or the encoded proxy credentials may appear
    // anywhere in the trace.
    for (const char* secret : { "tok-123", "s3cr3t-pw", "dTxfJ6TvA8AtgVf=" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

} // namespace
} // namespace wexa::testing
