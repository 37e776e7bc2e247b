#include <update/HttpConnection.h>
#include <update/TlsOptions.h>

#include "ProxyTestEnvironment.h"

#include <ostream>

namespace {

using kqtest::Text;
using namespace talvo_kta;
using wexa::testing::RecordedRequest;
using wexa::testing::ScriptedResponse;
using wexa::testing::TestHttpServer;

struct ConcatCase {
    const char* a;
    const char* b;
    const char* joined;
};

std::ostream& operator<<(std::ostream& out, const ConcatCase& row)
{
    return out << '"' << row.a << "\" + \"" << row.b << '"';
}

class ConcatPaths : public ::testing::TestWithParam<ConcatCase> {
protected:
    kqfoundation::base::AutoReleasePoolScope m_pool;
};

TEST_P(ConcatPaths, OneSlashBetween)
{
    const ConcatCase& row = GetParam();
    EXPECT_EQ(Text(IHttpConnection::ConcatPaths(IKQString::UTF8String(row.a), IKQString::UTF8String(row.b))),
        row.joined);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcatPaths,
    ::testing::Values(ConcatCase { "http://h/base/", "/path", "http://h/base/path" },
        ConcatCase { "http://h/base/", "path", "http://h/base/path" },
        ConcatCase { "http://h/base", "/path", "http://h/base/path" },
        ConcatCase { "http://h/base", "path", "http://h/base/path" },
        ConcatCase { "http://h/base", "", "http://h/base" },
        ConcatCase { "http://h/base/", "", "http://h/base/" },
        ConcatCase { "", "", "" }));

TEST(ConcatPathsNull, NullIsANullPointerFailure)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    EXPECT_THROW(IHttpConnection::ConcatPaths(nullptr, KQSTR("a")), kqfoundation::base::KQNullPtr);
    EXPECT_THROW(IHttpConnection::ConcatPaths(KQSTR("a"), nullptr), kqfoundation::base::KQNullPtr);
    EXPECT_THROW(IHttpConnection::ForURL(nullptr), kqfoundation::base::KQNullPtr);
}

// A loopback origin and no proxy in the environment.
class HttpConnectionTest : public kqtest::PoolTest {
protected:
    void Serve(wexa::testing::RequestHandler handler) { m_server = std::make_unique<TestHttpServer>(std::move(handler)); }
    IHttpConnection* Connect(const std::string& path = "")
    {
        return IHttpConnection::ForURL(IKQString::UTF8String((m_server->baseUrl() + path).c_str()));
    }
    RecordedRequest OnlyRequest()
    {
        auto requests = m_server->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest {} : requests.front();
    }

    updatetest::ProxyEnvironment m_environment;
    std::unique_ptr<TestHttpServer> m_server;
};

TEST_F(HttpConnectionTest, HeadCollectsHeadersInLowerCaseTrimmedLastWins)
{
    Serve([](const RecordedRequest&) {
        ScriptedResponse response;
        response.headers = { { "ETag", "   \"v1-abc\"  " }, { "X-Twice", "first" }, { "X-Twice", "second" } };
        response.body = "not sent for HEAD";
        return response;
    });
    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(Connect("/manifest.xml")->ExecuteHead(headers), 200);
    EXPECT_EQ(Text(static_cast<IKQString*>(headers->Get(KQSTR("etag")))), "\"v1-abc\"");
    EXPECT_EQ(Text(static_cast<IKQString*>(headers->Get(KQSTR("x-twice")))), "second");
    EXPECT_EQ(headers->Get(KQSTR("ETag")), nullptr);

    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.target, "/manifest.xml");
    EXPECT_EQ(request.headers["content-type"], "text/xml;charset=UTF-8");
    EXPECT_EQ(request.headers["user-agent"], "Talvo-ServiceManager");
}

TEST_F(HttpConnectionTest, HeadAndGetReturnAnyStatus)
{
    Serve([](const RecordedRequest&) {
        ScriptedResponse response;
        response.status = 404;
        response.reason = "Not Found";
        response.body = "missing";
        return response;
    });
    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(Connect("/a")->ExecuteHead(headers), 404);
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_EQ(Connect("/a")->ExecuteGet(body), 404);
    EXPECT_EQ(Text(body), "missing");
}

TEST_F(HttpConnectionTest, GetAppendsTheBodyAsUtf8)
{
    const std::string text = "<manifest>\xC3\xA9t\xC3\xA9</manifest>";
    Serve([text](const RecordedRequest&) {
        ScriptedResponse response;
        response.headers = { { "Content-Type", "text/xml" } };
        response.body = text;
        return response;
    });
    IKQMutableString* body = IKQMutableString::String();
    body->Append(KQSTR(">"));
    IHttpConnection* connection = Connect("/m");
    EXPECT_EQ(connection->ExecuteGet(body), 200);
    EXPECT_EQ(Text(body), ">" + text);
    // The same connection serves another request.
    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(connection->ExecuteHead(headers), 200);
    EXPECT_EQ(m_server->requests().size(), 2u);
}

TEST_F(HttpConnectionTest, PostSendsTheBodyToTheJoinedPath)
{
    Serve([](const RecordedRequest& request) {
        ScriptedResponse response;
        response.body = "echo:" + request.body;
        return response;
    });
    IKQMutableString* result = IKQMutableString::String();
    EXPECT_EQ(Connect("/api/")->ExecutePost(KQSTR("<q>1</q>"), result, KQSTR("/call")), 200);
    EXPECT_EQ(Text(result), "echo:<q>1</q>");
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/call");
    EXPECT_EQ(request.headers["content-type"], "text/xml;charset=UTF-8");
}

TEST_F(HttpConnectionTest, PostOtherThan200Throws)
{
    Serve([](const RecordedRequest&) {
        ScriptedResponse response;
        response.status = 201;
        response.reason = "Created";
        return response;
    });
    IKQMutableString* result = IKQMutableString::String();
    IHttpConnection* connection = Connect();
    EXPECT_EQ(kqtest::MessageOf<kqfoundation::base::KQException>(
                  [&] { connection->ExecutePost(KQSTR("x"), result, KQSTR("p")); }),
        "CURLCode: No error, HTTP Status: 201");
}

TEST_F(HttpConnectionTest, FailedTransferThrows)
{
    Serve([](const RecordedRequest&) { return ScriptedResponse {}; });
    const std::string url = m_server->baseUrl();
    m_server.reset(); // nobody listens on the port any more
    IHttpConnection* connection = IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()));
    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(kqtest::MessageOf<kqfoundation::base::KQException>([&] { connection->ExecuteHead(headers); }),
        "CURLCode: Couldn't connect to server, HTTP Status: 0");
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_EQ(kqtest::MessageOf<kqfoundation::base::KQException>([&] { connection->ExecuteGet(body); }),
        "CURLCode: Couldn't connect to server, HTTP Status: 0");
}

// An HTTPS origin with a throw-away CA.
class HttpConnectionTlsTest : public HttpConnectionTest {
protected:
    HttpConnectionTlsTest()
    {
        kqtest::WriteFileBytes(m_caFile, m_pki.caCertificatePem);
        m_server = std::make_unique<TestHttpServer>(
            [](const RecordedRequest&) {
                ScriptedResponse response;
                response.body = "secure";
                return response;
            },
            m_pki.server);
    }
    ~HttpConnectionTlsTest() override
    {
        TlsOptions::SetVerifyPeer(true);
        TlsOptions::SetCaFile("");
    }

    kqtest::TempDir m_directory;
    std::string m_caFile = m_directory.File("ca.pem");
    wexa::testing::TestPki m_pki = wexa::testing::makeTestPki("IP:127.0.0.1");
};

TEST_F(HttpConnectionTlsTest, UnknownCaIsRefusedByDefault)
{
    EXPECT_TRUE(TlsOptions::GetVerifyPeer());
    IKQMutableString* body = IKQMutableString::String();
    const std::string message
        = kqtest::MessageOf<kqfoundation::base::KQException>([&] { Connect("/s")->ExecuteGet(body); });
    EXPECT_EQ(message.rfind("CURLCode: SSL peer certificate or SSH remote key was not OK", 0), 0u) << message;
}

TEST_F(HttpConnectionTlsTest, TrustedCaIsAccepted)
{
    TlsOptions::SetCaFile(m_caFile);
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_EQ(Connect("/s")->ExecuteGet(body), 200);
    EXPECT_EQ(Text(body), "secure");
}

TEST_F(HttpConnectionTlsTest, OptOutAcceptsAnyServer)
{
    TlsOptions::SetVerifyPeer(false);
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_EQ(Connect("/s")->ExecuteGet(body), 200);
    EXPECT_EQ(Text(body), "secure");
}

}
