// A proxy script slower than the lookup deadline: the lookup that waited for
// it goes direct; when the abandoned evaluation finishes on its own, lookups
// use the script again.

#include <update/ProxyManager.h>

#include "ProxyTestEnvironment.h"
#include "SystemProxyLookup.h"

namespace {

using kqtest::Text;
using namespace talvo_kta;

// The proxy script spins past the lookup deadline only for host slow.example, and otherwise
// returns one fixed proxy. That lookup gets no settings and leaves one abandoned evaluation. A
// lookup for a quick host made in the meantime gets none either. Once the evaluation ends by
// itself, the quick lookup gets the proxy.
TEST(ProxyScriptSlow, AbandonedEvaluationFinishesHarmlesslyAndLookupsRecover)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    kqtest::TempDir directory;
    // Two seconds past the deadline, in milliseconds: a 5 second deadline gives 7000, so the
    // script outlasts the wait yet still finishes on its own.
    const int slowMillis = (ProxyManagerLinux::kLookupTimeoutSeconds + 2) * 1000;
    updatetest::PacServer pac("var calls = 0;\n"
                              "function FindProxyForURL(url, host) {\n"
                              "  if (host == \"slow.example\") {\n"
                              "    var end = Date.now() + " + std::to_string(slowMillis) + ";\n"
                              "    while (Date.now() < end) {}\n"
                              "  }\n"
                              "  return \"PROXY 10.7.7.7:8080\";\n"
                              "}\n");
    updatetest::ProxyEnvironment environment({ { "http_proxy", pac.PacUrl() } });
    updatetest::LogCapture log(directory.File("agent.log"));
    IProxyManager* manager = IProxyManager::ProxyManager();

    EXPECT_EQ(manager->GetProxySettingsForTargetURL(KQSTR("http://slow.example/x")), nullptr);
    EXPECT_EQ(platform::UnfinishedAbandonedLookups(), 1);
    EXPECT_EQ(manager->GetProxySettingsForTargetURL(KQSTR("http://quick.example/x")), nullptr);

    // Waits up to 30 seconds; ASSERT stops the test if the abandoned evaluation never ends, since
    // recovery can't be checked while it still runs.
    ASSERT_TRUE(kqtest::WaitUntil([] { return platform::UnfinishedAbandonedLookups() == 0; }, std::chrono::seconds(30)));
    IProxySettings* settings = manager->GetProxySettingsForTargetURL(KQSTR("http://quick.example/x"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Text(settings->ProxyText()), "10.7.7.7:8080");
    const std::string text = log.Text();
    EXPECT_NE(text.find("No proxy answer for 'http://slow.example/x'"), std::string::npos) << text;
    EXPECT_NE(text.find("An earlier proxy lookup has not finished yet"), std::string::npos) << text;
}

}
