#include <update/HttpConnection.h>

#include "ProxyTestEnvironment.h"
#include "http/HttpConnectionCallbacks.h"

#include <ostream>

namespace {

using kqtest::Text;
using namespace talvo_kta;

struct TraceCase {
    const char* name;
    curl_infotype type;
    std::string data;
    const char* line; // null: nothing logged
};

std::ostream& operator<<(std::ostream& out, const TraceCase& row)
{
    return out << row.name;
}

class DebugTrace : public ::testing::TestWithParam<TraceCase> {
protected:
    kqfoundation::base::AutoReleasePoolScope m_pool;
};

TEST_P(DebugTrace, LineWithoutSecrets)
{
    const TraceCase& row = GetParam();
    IKQString* line = http::DebugLine(row.type, row.data.data(), row.data.size(), "hunter22");
    if (!row.line) {
        EXPECT_EQ(line, nullptr);
        return;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Text(line), row.line);
}

INSTANTIATE_TEST_SUITE_P(Lines, DebugTrace,
    ::testing::Values(TraceCase { "PlainText", CURLINFO_TEXT, "Connected to host\n", "CURL: Connected to host" },
        TraceCase { "PasswordWordRemovesTheLine", CURLINFO_DATA_OUT, "user=a&password=b", "CURL: content log is removed ...." },
        TraceCase { "IdentityCallRemovesTheLine", CURLINFO_DATA_OUT, "<authUserWithCredentials/>", "CURL: content log is removed ...." },
        TraceCase { "TlsDataIgnored", CURLINFO_SSL_DATA_OUT, "\x16\x03\x01", nullptr },
        TraceCase { "TlsDataInIgnored", CURLINFO_SSL_DATA_IN, "abc", nullptr },
        TraceCase { "ProxyAuthorizationHeader", CURLINFO_HEADER_OUT,
            "GET http://h/ HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic YWxpY2U6aHVudGVyMjI=\r\nAccept: */*\r\n\r\n",
            "CURL: GET http://h/ HTTP/1.1\r\nHost: h\r\nProxy-Authorization: ***\r\nAccept: */*" },
        TraceCase { "AuthorizationHeader", CURLINFO_HEADER_OUT, "authorization: Bearer abc.def\r\n", "CURL: authorization: ***" },
        TraceCase { "KnownProxyPassword", CURLINFO_TEXT, "retrying with hunter22 now", "CURL: retrying with *** now" },
        // A stray byte becomes U+FFFD; text that ends inside a sequence
        // cannot be decoded at all and is shown as ASCII.
        TraceCase { "StrayBytesAreReplaced", CURLINFO_DATA_IN, std::string("ok\xFF\xFEok"), "CURL: ok\xEF\xBF\xBD\xEF\xBF\xBDok" },
        TraceCase { "CutSequenceBecomesAscii", CURLINFO_DATA_IN, std::string("ok\xE2\x82"), "CURL: ok??" }),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(HttpDebugTraceLog, TransferIsTracedAtDebugLevelOnly)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    updatetest::ProxyEnvironment environment;
    kqtest::TempDir directory;
    wexa::testing::TestHttpServer server([](const wexa::testing::RecordedRequest&) {
        wexa::testing::ScriptedResponse response;
        response.body = "traced body";
        return response;
    });
    const std::string url = server.baseUrl() + "/traced";
    {
        updatetest::LogCapture capture(directory.File("debug.log"));
        IKQMutableString* body = IKQMutableString::String();
        EXPECT_EQ(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteGet(body), 200);
        const std::string log = capture.Text();
        EXPECT_NE(log.find("DEBUG CURL: GET /traced HTTP/1.1"), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG CURL: traced body"), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG Get result: traced body"), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG Get Proxy for URL '" + url + "'"), std::string::npos) << log;
    }
    {
        updatetest::LogCapture capture(directory.File("info.log"));
        kqfoundation::util::KQLog::Default()->SetLogLevel(kqfoundation::util::IKQLog::INFO);
        IKQMutableString* body = IKQMutableString::String();
        EXPECT_EQ(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteGet(body), 200);
        EXPECT_EQ(capture.Text().find("CURL:"), std::string::npos);
    }
}

}
