#pragma once
// The agent's door to the update library (update_module/IUpdateModule.h),
// loaded on the first update call. What the library needs from the start-up
// options and the identity calls is kept here until then. Any thread.

#include <talvo_kta/Foundation.h>

#include <update_module/IUpdateModule.h>

namespace talvo_kta {

class UpdateModule {
public:
    // At start: keeps the log file (null: none) and the system properties
    // "proxyusername", "proxypassword" and "updatepublickeys" for the
    // library. They must be strings: other types throw KQBadCast.
    static void Configure(IKQMap* systemProperties, IKQString* logFile);
    // The identity call's proxy credentials: handed to the library now if it
    // is loaded, else when it is. They replace the configured ones.
    static void SetProxyCredentials(IKQString* username, IKQString* password);

    // The library, loaded on the first call. Throws KQException, saying why,
    // when it cannot be loaded or set up; a later call tries again.
    static updatemodule::IUpdateModule& Get();
    // Throws what the library reported: a foundation failure with its text,
    // anything else as a non-foundation exception.
    static void Rethrow(const updatemodule::Failure& failure);

    UpdateModule() = delete;
};

}
