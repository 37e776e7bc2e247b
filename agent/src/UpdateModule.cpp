/*
 * Holds one process-wide update-library instance, plus the settings and proxy credentials it
 * starts with, in a never-freed State guarded by one mutex. Configure stores settings read from
 * system properties. SetProxyCredentials records credentials and forwards them to an instance if
 * one exists. Get loads the library on first use with the stored settings and the current log
 * level, replays stored credentials, and caches the instance. Settings stored after that first Get
 * never reach the loaded instance.
 */
#include <talvo_kta/UpdateModule.h>

#include <mutex>
#include <stdexcept>

#include <kqfoundation/util/IKQLog.h>
#include <kqfoundation/util/KQLog.h>

#include "../platform/UpdateModuleLibrary.h"

namespace talvo_kta {

namespace {

using updatemodule::IUpdateModule;

struct Credentials {
    std::string username;
    std::string password;
};

struct State {
    std::mutex mutex;
    updatemodule::Settings settings;
    // The identity call's, once it made one.
    std::optional<Credentials> credentials;
    IUpdateModule* module = nullptr;
};

State& TheState()
{
    // Never destroyed: update calls may still run while the process exits.
    static State* state = new State();
    return *state;
}

// An absent string gives nullopt, so an optional property stays unset; a present but empty string
// gives an empty std::string.
std::optional<std::string> Utf8(IKQString* text)
{
    if (!text)
        return std::nullopt;
    return std::string(text->UTF8String());
}

}

void UpdateModule::Configure(IKQMap* systemProperties, IKQString* logFile)
{
    updatemodule::Settings settings;
    settings.logFile = logFile ? logFile->UTF8String() : "";
    settings.proxyUsername = Utf8(OptionalValue<IKQString>(systemProperties, KQSTR("proxyusername")));
    settings.proxyPassword = Utf8(OptionalValue<IKQString>(systemProperties, KQSTR("proxypassword")));
    settings.updatePublicKeys = Utf8(OptionalValue<IKQString>(systemProperties, KQSTR("updatepublickeys")));
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.settings = std::move(settings);
}

void UpdateModule::SetProxyCredentials(IKQString* username, IKQString* password)
{
    // Null arguments become empty strings, so even a call with both null replaces the stored
    // credentials.
    Credentials credentials { username ? username->UTF8String() : "", password ? password->UTF8String() : "" };
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.module)
        state.module->SetProxyCredentials(credentials.username, credentials.password);
    // Kept after forwarding, so an instance that Get loads later receives the same credentials.
    state.credentials = std::move(credentials);
}

IUpdateModule& UpdateModule::Get()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.module)
        return *state.module;
    updatemodule::Factory factory = platform::LoadUpdateModule();
    updatemodule::Settings settings = state.settings;
    settings.logLevel = kqfoundation::util::KQLog::Default()->LogLevel();
    std::string failure;
    // The factory writes its reason into failure. A null module throws and leaves state.module
    // null, so the next Get retries the whole load.
    IUpdateModule* module = factory(updatemodule::kInterfaceVersion, settings, failure);
    if (!module)
        kqfoundation::base::IKQException::Throw("The update library cannot be set up: %@",
            IKQString::UTF8String(failure.data(), failure.size()));
    // Replayed before caching, so no caller gets the module without credentials set earlier.
    if (state.credentials)
        module->SetProxyCredentials(state.credentials->username, state.credentials->password);
    state.module = module;
    return *module;
}

void UpdateModule::Rethrow(const updatemodule::Failure& failure)
{
    // Kind None returns normally; the other two kinds throw.
    switch (failure.kind) {
    case updatemodule::Failure::Kind::None:
        return;
    case updatemodule::Failure::Kind::Foundation:
        kqfoundation::base::IKQException::Throw(IKQString::UTF8String(failure.message.data(), failure.message.size()));
    case updatemodule::Failure::Kind::Other:
        throw std::runtime_error("update library failure");
    }
}

}
