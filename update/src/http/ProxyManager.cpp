/*
 * Chooses the proxy for a URL on Linux by asking the system lookup, skipping answers that are not
 * UTF-8 or not http/https with a host, and turning the first remaining one into IProxySettings.
 * Credentials come from the answer itself, else from ProxyCredentials' stored values. A null
 * result means connect directly, and each reason for it is logged; when no answer gave a proxy, a
 * configured proxy script is fetched at most once a minute to warn if it is unreachable. URLs and
 * answers are password-redacted before logging.
 */
#include <update/ProxyManager.h>

#include <update/ProxyCredentials.h>

#include <kqfoundation/util/KQLog.h>

#include <wexa/UTF8Validator.h>

#include <chrono>
#include <map>
#include <mutex>

#include "SystemProxyLookup.h"
#include "http/LogRedaction.h"
#include "http/ProxyAnswer.h"
#include "http/ProxyScriptCheck.h"

namespace talvo_kta {

using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

namespace {

constexpr long kScriptCheckTimeoutSeconds = 5;
constexpr auto kScriptCheckInterval = std::chrono::minutes(1);

// SettingsFromAnswers treats an IKQException from this conversion as an unusable answer.
IKQString* Text(const std::string& text)
{
    return IKQString::UTF8String(text.data(), text.size());
}

bool IsUsableProxy(const http::ProxyAnswer& answer)
{
    return (answer.scheme == "http" || answer.scheme == "https") && !answer.host.empty();
}

IProxySettings* SettingsFromAnswer(const http::ProxyAnswer& answer)
{
    IProxySettings* settings = IProxySettings::ProxySettings();
    settings->SetProxyURL(Text(answer.host));
    KQLog::Debug("URL for Proxyserver: %@", settings->GetProxyURL());
    if (answer.port) {
        settings->SetProxyPort(IKQNumber::Int(*answer.port));
        KQLog::Debug("Port of Proxyserver: %d", *answer.port);
    }
    IKQString* username = nullptr;
    IKQString* password = nullptr;
    // A password comes from the answer only together with its user name; an answer without user
    // info falls back to both stored values, either of which may be null.
    if (answer.username) {
        username = Text(*answer.username);
        password = answer.password ? Text(*answer.password) : nullptr;
    } else {
        username = ProxyCredentials::Username();
        password = ProxyCredentials::Password();
    }
    if (username) {
        settings->SetProxyUsername(username);
        KQLog::Debug("Username for Proxyserver: %@", username);
    }
    if (password) {
        settings->SetProxyPassword(password);
        // Only a placeholder is logged in place of the password.
        KQLog::Debug("Password for Proxyserver: %s", http::kRedacted);
    }
    return settings;
}

// The proxy library goes direct without a word when it cannot fetch the
// script it was told to use: a direct answer under a named script is checked
// by fetching the script, so the log says why the proxy was bypassed. One
// check a minute per script: a pass looks up several URLs, and a script
// host that does not answer would hold each lookup up to the time limit.
void WarnWhenProxyScriptIsUnreachable(const std::string& target, IKQString* loggedUrl)
{
    const std::string script = platform::ConfiguredProxyScript(target);
    if (script.empty())
        return;
    static std::mutex s_lock;
    // Allocated once and never freed; maps each script URL to the time of its last check.
    static auto* s_checked = new std::map<std::string, std::chrono::steady_clock::time_point>();  // read while exiting
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard hold(s_lock);
        auto found = s_checked->find(script);
        // The time is recorded and the lock released before the fetch, so a concurrent lookup for
        // the same script within the minute returns at once. Checks at 0 s and 30 s: the second
        // skips; at 61 s it fetches again.
        if (found != s_checked->end() && now - found->second < kScriptCheckInterval)
            return;
        (*s_checked)[script] = now;
    }
    // An empty result means the script was fetched, so nothing is logged.
    const std::string failure = http::FetchFailure(script, kScriptCheckTimeoutSeconds);
    if (!failure.empty())
        KQLog::Log(IKQLog::WARN, "The proxy script '%s' cannot be fetched (%s); connecting directly to '%@'",
            http::RedactUrlPassword(script).c_str(), failure.c_str(), loggedUrl);
}

void LogAnswers(IKQString* url, const std::vector<std::string>& answers)
{
    // Skips building the list when debug output is off.
    if (!KQLog::Default()->IsEnabled(IKQLog::DEBUG))
        return;
    std::string list;
    for (const std::string& answer : answers) {
        if (!list.empty())
            list += ", ";
        list += http::RedactUrlPassword(answer);
    }
    KQLog::Debug("System proxies for '%@': [%s]", url, list.c_str());
}

}

IProxyManager* IProxyManager::ProxyManager()
{
    return KQAutoRelease<IProxyManager>(new ProxyManagerLinux());
}

IProxySettings* ProxyManagerLinux::SettingsFromAnswers(const std::vector<std::string>& answers)
{
    // The first answer that parses into a usable proxy wins; null means none was usable.
    for (const std::string& text : answers) {
        // The decoder would carry stray bytes into a host name as U+FFFD.
        if (!wexa::UTF8Validator::isValid(text)) {
            KQLog::Error("A proxy answer that is not UTF-8 was skipped");
            continue;
        }
        std::optional<http::ProxyAnswer> answer = http::ParseProxyAnswer(text);
        if (!answer || !IsUsableProxy(*answer))
            continue;
        try {
            return SettingsFromAnswer(*answer);
        } catch (const kqfoundation::base::IKQException&) {
            // Text that is not UTF-8: an entry like any other unusable one.
            KQLog::Error("A proxy answer that is not UTF-8 was skipped");
        }
    }
    return nullptr;
}

IProxySettings* ProxyManagerLinux::GetProxySettingsForTargetURL(IKQString* url)
{
    // A null or empty URL gets no proxy.
    if (!url || url->IsEmpty())
        return nullptr;
    const std::string target = url->UTF8String();
    // Only this redacted form of the URL is logged from here on.
    IKQString* loggedUrl = Text(http::RedactUrlPassword(target));
    KQLog::Debug("Get Proxy for URL '%@'", loggedUrl);

    using Outcome = platform::SystemProxyAnswers::Outcome;
    const platform::SystemProxyAnswers answers
        = platform::LookUpSystemProxies(target, std::chrono::seconds(kLookupTimeoutSeconds));
    // Every outcome but Answered logs its reason and returns null, a direct connection.
    switch (answers.outcome) {
    case Outcome::Answered:
        break;
    case Outcome::TimedOut:
        KQLog::Error("No proxy answer for '%@' within %d seconds (the proxy script is slow or never returns); "
                     "connecting directly",
            loggedUrl, kLookupTimeoutSeconds);
        return nullptr;
    case Outcome::Busy:
        KQLog::Error("An earlier proxy lookup has not finished yet (the proxy script is slow or never returns); "
                     "connecting directly to '%@'",
            loggedUrl);
        return nullptr;
    case Outcome::Unavailable:
        KQLog::Error("The system proxy configuration cannot be read; connecting directly to '%@'", loggedUrl);
        return nullptr;
    }
    LogAnswers(loggedUrl, answers.proxies);

    IProxySettings* settings = SettingsFromAnswers(answers.proxies);
    // The script check runs only when the answers gave no proxy, as going direct is what a failed
    // script fetch produces.
    if (!settings)
        WarnWhenProxyScriptIsUnreachable(target, loggedUrl);
    if (settings)
        KQLog::Debug("Use proxy server '%@' on port '%@' to connect to '%@'", settings->GetProxyURL(),
            settings->GetProxyPort(), loggedUrl);
    return settings;
}

}
