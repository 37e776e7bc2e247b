// A proxy script that never returns: lookups give up after the deadline, go
// direct and say why; the stuck evaluation holds one thread and no more. The
// test ends with that evaluation still running, so the process must also exit
// cleanly around it.

#include <update/HttpConnection.h>
#include <update/ProxyManager.h>
#include <update/ZorbUpdateUtils.h>

#include "ProxyTestEnvironment.h"
#include "SystemProxyLookup.h"

#include <kqfoundation/system/IKQEnvironment.h>

#include <chrono>

namespace {

using kqtest::Text;
using namespace talvo_kta;
using wexa::testing::RecordedRequest;
using wexa::testing::ScriptedResponse;
using wexa::testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

TEST(ProxyScriptDeadline, ScriptThatNeverReturnsGoesDirectAfterTheDeadline)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    kqtest::TempDir directory;
    TestHttpServer origin([](const RecordedRequest& request) {
        ScriptedResponse response;
        response.body = "direct " + request.target;
        return response;
    });
    updatetest::PacServer pac("function FindProxyForURL(url, host) { while (true) {} }\n");
    updatetest::ProxyEnvironment environment({ { "http_proxy", pac.PacUrl() } });
    updatetest::LogCapture log(directory.File("agent.log"));
    const std::string url = origin.baseUrl() + "/manifest.xml";

    const auto start = Clock::now();
    IKQMutableString* body = IKQMutableString::String();
    EXPECT_EQ(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteGet(body), 200);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(Text(body), "direct /manifest.xml");
    EXPECT_GE(waited, std::chrono::seconds(ProxyManagerLinux::kLookupTimeoutSeconds));
    EXPECT_LT(waited, std::chrono::seconds(ProxyManagerLinux::kLookupTimeoutSeconds + 10));
    EXPECT_EQ(platform::UnfinishedAbandonedLookups(), 1);

    // The stuck evaluation still runs: the next lookup does not start another
    // one and goes direct at once.
    const auto again = Clock::now();
    IKQMutableMap* headers = IKQMutableMap::Map();
    EXPECT_EQ(IHttpConnection::ForURL(IKQString::UTF8String(url.c_str()))->ExecuteHead(headers), 200);
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(ProxyManagerLinux::kLookupTimeoutSeconds));
    EXPECT_EQ(platform::UnfinishedAbandonedLookups(), 1);
    EXPECT_EQ(pac.Fetches(), 1u);

    EXPECT_EQ(origin.requests().size(), 2u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("ERROR No proxy answer for '" + url + "' within 5 seconds"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR An earlier proxy lookup has not finished yet"), std::string::npos) << text;
}

}
