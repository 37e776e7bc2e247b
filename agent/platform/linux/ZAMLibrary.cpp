/*
 * Loads the identity library at most once per process and resolves its ZAM_ functions into a table
 * that is never freed. Load itself does not throw: each problem becomes a failure text. ZAMLibrary
 * runs Load under a once flag, logs a failure once, and then throws it on that call and on every
 * later one, so callers get either a complete table or an exception.
 */
#include "../ZAMLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <talvo_kta/ConfiguredLibrary.h>

namespace talvo_kta::platform {

namespace {

using kqfoundation::util::KQLog;

constexpr const char* kEnvironmentVariable = "OSTREL_ZAM_LIBRARY";
constexpr const char* kSystemProperty = "zamlibrary";

// Either usable functions or the reason they are not; functions may be partly filled when failure
// is set.
struct Loaded {
    ZAMFunctions functions {};
    std::string failure; // empty when the functions are usable
};

// The configured path as UTF-8, empty when none is configured.
std::string ConfiguredPath()
{
    // The pool releases strings made while the path is resolved; the path is copied into a
    // std::string before the pool ends.
    kqfoundation::base::AutoReleasePoolScope pool;
    IKQString* path = ConfiguredLibraryPath(kEnvironmentVariable, kSystemProperty);
    return path ? path->UTF8String() : std::string();
}

// Only the first missing name is recorded: if ZAM_createRef and ZAM_fetchAccounts are both absent,
// the failure names ZAM_createRef.
template<class Function> bool Resolve(void* library, const char* name, Function& function, std::string& failure)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && failure.empty())
        failure = std::string("the identity library has no function ") + name;
    return function != nullptr;
}

Loaded Load()
{
    Loaded loaded;
    std::string path;
    // Reading the start-up options may throw; the error is kept as the failure instead of leaving
    // Load.
    try {
        path = ConfiguredPath();
    } catch (const kqfoundation::base::KQException& error) {
        loaded.failure = std::string("the start-up options cannot be read: ") + error.What()->UTF8String();
        return loaded;
    }
    if (path.empty()) {
        loaded.failure = "no identity library is configured";
        return loaded;
    }
    // Loaded for good: its threads may call back at any time.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        loaded.failure = "the identity library '" + path + "' cannot be loaded: " + (reason ? reason : "unknown error");
        return loaded;
    }
    ZAMFunctions& f = loaded.functions;
    Resolve(library, "ZAM_createRef", f.createRef, loaded.failure);
    Resolve(library, "ZAM_releaseRef", f.releaseRef, loaded.failure);
    Resolve(library, "ZAM_fetchAccessToken", f.fetchAccessToken, loaded.failure);
    Resolve(library, "ZAM_revokeDeviceToken", f.revokeDeviceToken, loaded.failure);
    Resolve(library, "ZAM_fetchAccounts", f.fetchAccounts, loaded.failure);
    Resolve(library, "ZAM_releaseData", f.releaseData, loaded.failure);
    Resolve(library, "ZAM_setProxyCredentials", f.setProxyCredentials, loaded.failure);
    // These two are optional: a missing one stays null and sets no failure.
    f.revokeToken = reinterpret_cast<decltype(f.revokeToken)>(::dlsym(library, "ZAM_revokeToken"));
    f.getLastError = reinterpret_cast<decltype(f.getLastError)>(::dlsym(library, "ZAM_getLastError"));
    if (!loaded.failure.empty())
        loaded.failure += " ('" + path + "')";
    else
        KQLog::Info("Identity library loaded from '%s'", path.c_str());
    return loaded;
}

}

const ZAMFunctions& ZAMLibrary()
{
    static std::once_flag once;
    static Loaded* s_loaded = nullptr; // never freed: callbacks may come while the process exits
    std::call_once(once, [] {
        s_loaded = new Loaded(Load());
        if (!s_loaded->failure.empty())
            KQLog::Error("Identity calls fail: %s", s_loaded->failure.c_str());
    });
    if (!s_loaded->failure.empty())
        kqfoundation::base::IKQException::Throw("Identity library not available: %s", s_loaded->failure.c_str());
    return s_loaded->functions;
}

std::string LastLibraryError(const ZAMFunctions& library)
{
    // getLastError may be absent, and a null or empty text is replaced by a fixed reason.
    const char* text = library.getLastError ? library.getLastError() : nullptr;
    if (!text || !*text)
        return "the identity library gave no reason";
    return text;
}

}
