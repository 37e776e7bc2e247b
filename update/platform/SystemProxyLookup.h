#pragma once
// The operating system's proxy answers for one URL, bounded in time.

#include <chrono>
#include <string>
#include <vector>

namespace talvo_kta::platform {

struct SystemProxyAnswers {
    enum class Outcome {
        Answered,
        // The deadline passed; the lookup goes on unobserved on its thread.
        TimedOut,
        // An earlier lookup that timed out is still running: no new one was
        // started, so a script that never ends holds at most one thread.
        Busy,
        // The proxy library could not be set up.
        Unavailable,
    };
    Outcome outcome = Outcome::Unavailable;
    // In the library's order, e.g. "http://host:3128", "direct://".
    std::vector<std::string> proxies;
};

SystemProxyAnswers LookUpSystemProxies(const std::string& url, std::chrono::milliseconds deadline);

// The proxy script the environment names for `url` ("pac+<script URL>" in
// the scheme's *_proxy variable or all_proxy): the script's URL, or "".
std::string ConfiguredProxyScript(const std::string& url);

// Abandoned lookups that have not finished yet (for tests and diagnostics).
int UnfinishedAbandonedLookups();

}
