#include "ProxyTestEnvironment.h"

#include <kqfoundation/util/KQLog.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds only. The proxy-script engine (JavaScriptCore, loaded by
// libproxy) compiles hot scripts on JIT threads of its own, and those stop
// LeakSanitizer's tracer at exit; the interpreter alone evaluates the small
// test scripts. The engine's own heap is not ours to check: a script still
// running when the process ends holds engine memory nobody frees.
namespace {
const bool g_interpreterOnly = [] {
    ::setenv("JSC_useJIT", "false", 0);
    return true;
}();
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk\n";
}
#endif

namespace updatetest {

namespace {

const char* const kProxyVariables[] = {
    "http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "all_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "NO_PROXY", "ALL_PROXY",
};

}

ProxyEnvironment::ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> variables)
{
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    for (const auto& [name, value] : variables) {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name, value.c_str(), 1);
    }
}

ProxyEnvironment::~ProxyEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

LogCapture::LogCapture(const std::string& path)
    : m_path(path)
{
    using kqfoundation::util::IKQLog;
    kqfoundation::base::AutoReleasePoolScope pool;
    IKQLog* log = IKQLog::FileLog(kqfoundation::data::IKQString::UTF8String(path.c_str()), false);
    log->SetLogLevel(IKQLog::DEBUG);
    kqfoundation::util::KQLog::SetDefault(log);
}

LogCapture::~LogCapture()
{
    kqfoundation::util::KQLog::SetDefault(kqfoundation::util::IKQLog::StdErrLog());
}

PacServer::PacServer(const std::string& script)
{
    m_server = std::make_unique<wexa::testing::TestHttpServer>([script](const wexa::testing::RecordedRequest&) {
        wexa::testing::ScriptedResponse response;
        response.headers.emplace_back("Content-Type", "application/x-ns-proxy-autoconfig");
        response.body = script;
        return response;
    });
}

std::string ProxyEverythingScript(const std::string& hostPort)
{
    return "function FindProxyForURL(url, host) { return \"PROXY " + hostPort + "; DIRECT\"; }\n";
}

std::size_t Count(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}
