/*
 * Finds the Pellum controller library through an environment variable or a system property, loads
 * it and asks its factory for a controller. CreatePellumController answers null when nothing is
 * configured, and throws when the library cannot be loaded or lacks the factory symbol.
 */
#include "../PellumControllerLibrary.h"

#include <dlfcn.h>

#include <talvo_kta/ConfiguredLibrary.h>

namespace talvo_kta::platform {

using talvo::pellum::api::IPellumController;

namespace {

constexpr const char* kEnvironmentVariable = "OSTREL_PELLUM_CONTROLLER";
constexpr const char* kSystemProperty = "pellumcontroller";

using Factory = IPellumController* (*)(const char*, const char*);

}

IKQString* PellumControllerPath()
{
    return ConfiguredLibraryPath(kEnvironmentVariable, kSystemProperty);
}

IPellumController* CreatePellumController()
{
    IKQString* path = PellumControllerPath();
    if (!path) {
        kqfoundation::util::KQLog::Info("No Pellum controller library configured");
        return nullptr;
    }
    // Loaded for good: the controller's code must outlive every call into it.
    void* library = ::dlopen(path->UTF8String(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        kqfoundation::base::IKQException::Throw("Unable to load Pellum controller library '%@': %s", path,
            reason ? reason : "unknown error");
    }
    auto factory = reinterpret_cast<Factory>(::dlsym(library, talvo::pellum::api::kCreateSymbol));
    if (!factory)
        kqfoundation::base::IKQException::Throw("No Pellum controller factory in '%@'", path);
    // The factory receives the controller version this agent was built with and an empty second
    // argument; its result, null included, goes to the caller unchecked.
    return factory(talvo::pellum::api::kControllerVersion, "");
}

}
