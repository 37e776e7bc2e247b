#include "ProxyTestEnvironment.h"

#include <kqfoundation/util/KQLog.h>

#include <cstdlib>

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
