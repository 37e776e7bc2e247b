#include "../UpdateModuleLibrary.h"

#include <dlfcn.h>

#include <kqfoundation/system/IKQEnvironment.h>
#include <talvo_kta/Config.h>

namespace talvo_kta::platform {

namespace {

constexpr const char* kEnvironmentVariable = "OSTREL_UPDATE_MODULE";
constexpr const char* kSystemProperty = "updatemodule";
constexpr const char* kDefaultPath = "lib/libostrel-update.so";

// Null when none is configured (autoreleased).
IKQString* UpdateModulePath()
{
    auto* environment = kqfoundation::system::IKQEnvironment::Instance();
    if (IKQString* path = environment->Get(KQStringLiteral(kEnvironmentVariable), nullptr)) {
        if (path->IsEmpty() || path->Equals(KQSTR("none")))
            return nullptr;
        return path;
    }
    Ref<IConfig> config(IConfig::Config());
    IKQString* property = OptionalValue<IKQString>(config->SystemProperties(), KQStringLiteral(kSystemProperty));
    if (property && property->IsEmpty())
        return nullptr;
    if (!property)
        property = KQStringLiteral(kDefaultPath);
    auto* options = dynamic_cast<Config*>(config.Get());
    return options ? options->ExpandPath(property) : property;
}

}

updatemodule::Factory LoadUpdateModule()
{
    IKQString* path = UpdateModulePath();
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
