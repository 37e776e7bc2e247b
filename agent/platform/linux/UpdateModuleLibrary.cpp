/*
 * Finds the update library (environment variable, then system property, then
 * lib/libostrel-update.so relative to the base directory), loads it and returns its factory
 * function rather than an object. Each failure throws, so a returned factory is never null.
 */
#include "../UpdateModuleLibrary.h"

#include <dlfcn.h>

#include <talvo_kta/ConfiguredLibrary.h>

namespace talvo_kta::platform {

namespace {

constexpr const char* kEnvironmentVariable = "OSTREL_UPDATE_MODULE";
constexpr const char* kSystemProperty = "updatemodule";
constexpr const char* kDefaultPath = "lib/libostrel-update.so";


}

updatemodule::Factory LoadUpdateModule()
{
    IKQString* path = ConfiguredLibraryPath(kEnvironmentVariable, kSystemProperty, kDefaultPath);
    // Even with a default, the path is null when the environment variable is empty or none, or
    // when the property is an empty string.
    if (!path)
        kqfoundation::base::IKQException::Throw("No update library is configured");
    // Loaded for good: the objects it makes live as long as the process.
    void* library = ::dlopen(path->UTF8String(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        kqfoundation::base::IKQException::Throw("Unable to load the update library '%@': %s", path,
            reason ? reason : "unknown error");
    }
    auto factory = reinterpret_cast<updatemodule::Factory>(::dlsym(library, updatemodule::kFactorySymbol));
    if (!factory)
        kqfoundation::base::IKQException::Throw("No update factory in '%@'", path);
    return factory;
}

}
