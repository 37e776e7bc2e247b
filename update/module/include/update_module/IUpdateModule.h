#pragma once
// The update machinery as the agent sees it: the HEAD of an update check,
// the update pass and the proxy credentials they use. It lives in a library
// the agent loads on the first update call, so that an agent that only
// carries events maps none of libcurl, libproxy, libsodium and their TLS
// stacks.
//
// The library carries its own copy of the foundation, so only standard types
// cross this line: no foundation object, no exception. Agent and library are
// built together from one tree; the factory refuses another interface
// version.

#include <optional>
#include <string>

namespace talvo_kta::updatemodule {

inline constexpr int kInterfaceVersion = 1;
inline constexpr const char* kFactorySymbol = "ostrel_update_module";

// What the library takes from the agent when it is loaded.
struct Settings {
    // The agent's log (absolute path; empty: none) and its level
    // (IKQLog::Level): the library appends its lines to the same file.
    std::string logFile;
    int logLevel = 1;
    // The start-up options' "proxyusername", "proxypassword" and
    // "updatepublickeys", as the agent read them.
    std::optional<std::string> proxyUsername;
    std::optional<std::string> proxyPassword;
    std::optional<std::string> updatePublicKeys;
};

// How a call failed: with a foundation exception (`message` is its text) or
// with anything else.
struct Failure {
    enum class Kind { None, Foundation, Other };
    Kind kind = Kind::None;
    std::string message;

    explicit operator bool() const { return kind != Kind::None; }
};

struct HeadAnswer {
    long status = 0;
    // The answer's "etag" header.
    std::optional<std::string> etag;
    Failure failure;
};

struct PassAnswer {
    // The ETag the host shall keep.
    std::optional<std::string> etag;
    // What the pass did, in words (the update report's summary).
    std::optional<std::string> summary;
    Failure failure;
};

class IUpdateModule {
public:
    // As the identity call sets them: an empty user name clears both.
    virtual void SetProxyCredentials(const std::string& username, const std::string& password) = 0;
    // A HEAD on `url` through the system proxy.
    virtual HeadAnswer Head(const std::string& url) = 0;
    // The update pass (the agent's main thread only).
    virtual PassAnswer CheckForUpdates(const std::optional<std::string>& oldETag, const std::string& url) = 0;

protected:
    ~IUpdateModule() = default;
};

// The library's one export. Made on the first call and kept for the life of
// the process (later calls return the same object and ignore `settings`);
// null, with `failure` set, when `version` is not kInterfaceVersion or the
// settings cannot be applied.
using Factory = IUpdateModule* (*)(int version, const Settings& settings, std::string& failure);

}
