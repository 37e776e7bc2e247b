#include "../PellumControllerLibrary.h"

#include <dlfcn.h>

#include <kqfoundation/system/IKQEnvironment.h>
#include <talvo_kta/Config.h>

namespace talvo_kta::platform {

using talvo::pellum::api::IPellumController;

namespace {

constexpr const char* kEnvironmentVariable = "OSTREL_PELLUM_CONTROLLER";
constexpr const char* kSystemProperty = "pellumcontroller";

using Factory = IPellumController* (*)(const char*, const char*);

}

IKQString* PellumControllerPath()
{
    auto* environment = kqfoundation::system::IKQEnvironment::Instance();
    if (IKQString* path = environment->Get(KQStringLiteral(kEnvironmentVariable), nullptr)) {
        if (path->IsEmpty() || path->Equals(KQSTR("none")))
            return nullptr;
        return path;
    }
    Ref<IConfig> config(IConfig::Config());
    IKQString* property = OptionalValue<IKQString>(config->SystemProperties(), KQStringLiteral(kSystemProperty));
    if (!property || property->IsEmpty())
        return nullptr;
    auto* options = dynamic_cast<Config*>(config.Get());
    return options ? options->ExpandPath(property) : property;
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
    return factory(talvo::pellum::api::kControllerVersion, "");
}

}
