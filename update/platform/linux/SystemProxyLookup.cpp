#include "SystemProxyLookup.h"

#include <proxy.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace talvo_kta::platform {

namespace {

// Shared by the caller and the helper thread; whichever lets go last frees
// it, so a helper that finishes after its caller gave up writes into memory
// that still exists.
struct LookupState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    bool unavailable = false;
    std::vector<std::string> proxies;
};

// Trivially destructible, so an abandoned helper may still touch it while
// the process exits.
std::atomic<int> g_abandonedRunning { 0 };

// libproxy loads its plug-ins (the script engine among them) with each
// factory and unloads them with the last one. The engine leaves thread-exit
// hooks in every thread that evaluated a script; were it unloaded, a helper
// thread ending after its factory was freed would jump into unmapped code.
// One factory made at first use and never freed keeps the plug-ins loaded.
void KeepPluginsLoaded()
{
    static pxProxyFactory* const s_keeper = px_proxy_factory_new();
    (void)s_keeper;
}

void RunLookup(const std::shared_ptr<LookupState>& state, const std::string& url)
{
    std::vector<std::string> proxies;
    bool unavailable = false;
    // A factory per lookup: libproxy serialises the calls on one factory, so
    // a shared one would make every later lookup wait behind a stuck script.
    if (pxProxyFactory* factory = px_proxy_factory_new()) {
        if (char** answers = px_proxy_factory_get_proxies(factory, url.c_str())) {
            for (char** answer = answers; *answer; ++answer)
                proxies.emplace_back(*answer);
            px_proxy_factory_free_proxies(answers);
        }
        px_proxy_factory_free(factory);
    } else {
        unavailable = true;
    }
    std::lock_guard lock(state->mutex);
    state->proxies = std::move(proxies);
    state->unavailable = unavailable;
    state->done = true;
    if (state->abandoned)
        g_abandonedRunning.fetch_sub(1);
    state->finished.notify_all();
}

}

SystemProxyAnswers LookUpSystemProxies(const std::string& url, std::chrono::milliseconds deadline)
{
    SystemProxyAnswers answers;
    if (g_abandonedRunning.load() > 0) {
        answers.outcome = SystemProxyAnswers::Outcome::Busy;
        return answers;
    }
    KeepPluginsLoaded();
    auto state = std::make_shared<LookupState>();
    try {
        std::thread(RunLookup, state, url).detach();
    } catch (const std::system_error&) {
        return answers;
    }
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, deadline, [&] { return state->done; })) {
        state->abandoned = true;
        g_abandonedRunning.fetch_add(1);
        answers.outcome = SystemProxyAnswers::Outcome::TimedOut;
        return answers;
    }
    if (state->unavailable)
        return answers;
    answers.outcome = SystemProxyAnswers::Outcome::Answered;
    answers.proxies = std::move(state->proxies);
    return answers;
}

std::string ConfiguredProxyScript(const std::string& url)
{
    const auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view kScriptPrefix = "pac+";
    for (const std::string& name : { scheme + "_proxy", std::string("all_proxy") }) {
        const char* value = std::getenv(name.c_str());
        if (!value)
            continue;
        const std::string_view text(value);
        if (text.substr(0, kScriptPrefix.size()) == kScriptPrefix)
            return std::string(text.substr(kScriptPrefix.size()));
        if (!text.empty())
            return {};
    }
    return {};
}

int UnfinishedAbandonedLookups()
{
    return g_abandonedRunning.load();
}

}
