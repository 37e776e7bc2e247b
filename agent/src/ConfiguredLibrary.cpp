/*
 * Resolves a library's path: a set environment variable wins and is used as given, with empty or
 * none meaning no library; otherwise the system property, else the default, is expanded by
 * Config::ExpandPath. An empty property also means no library, even when a default exists.
 */
#include <talvo_kta/ConfiguredLibrary.h>

#include <talvo_kta/Config.h>

#include <kqfoundation/system/IKQEnvironment.h>

namespace talvo_kta {

IKQString* ConfiguredLibraryPath(const char* environmentVariable, const char* property, const char* defaultPath)
{
    auto* environment = kqfoundation::system::IKQEnvironment::Instance();
    if (IKQString* path = environment->Get(IKQString::UTF8String(environmentVariable), nullptr)) {
        if (path->IsEmpty() || path->Equals(KQSTR("none")))
            return nullptr;
        return path;
    }
    Ref<IConfig> config(IConfig::Config());
    IKQString* configured = OptionalValue<IKQString>(config->SystemProperties(), IKQString::UTF8String(property));
    if (!configured && defaultPath)
        configured = IKQString::UTF8String(defaultPath);
    if (!configured || configured->IsEmpty())
        return nullptr;
    auto* options = dynamic_cast<Config*>(config.Get());
    return options ? options->ExpandPath(configured) : configured;
}

}
