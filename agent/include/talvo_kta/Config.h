#pragma once
// The agent's start-up options from "configuration/StartupOptions.xml" under
// the base directory (the install folder, two levels above bin/ostrel).
// Values in the file's "platform" section under "linux" win over the
// top-level ones.

#include <talvo_kta/Foundation.h>

namespace kqfoundation::system {
class IKQEnvironment;
}

namespace talvo_kta {

class IConfig : public IKQType {
public:
    using IKQType::IKQType;
    virtual IKQString* BaseDir() = 0;
    // The working directory (logs and the update cache live under it).
    virtual IKQString* WorkingDir() = 0;
    // Minutes between two idle checks (5 when absent).
    virtual int32_t KeepAliveTime() = 0;
    // Variables to set at start-up (name → value).
    virtual IKQMap* Environment() = 0;
    virtual IKQMap* SystemProperties() = 0;

    // Reads the file again on every call (autoreleased). Errors of the file
    // and of its shape throw.
    static IConfig* Config();
};

class Config final : public IConfig {
public:
    static constexpr const char* kFileName = "configuration/StartupOptions.xml";

    explicit Config(IKQString* baseDir);

    IKQString* BaseDir() override { return m_baseDir.Get(); }
    IKQString* WorkingDir() override;
    int32_t KeepAliveTime() override;
    IKQMap* Environment() override { return GetMap(KQSTR("environment")); }
    IKQMap* SystemProperties() override { return GetMap(KQSTR("systemProperties")); }

    // The platform value, else the top-level one, else null.
    IKQType* Get(IKQString* key);
    template<class T> T* Get(IKQString* key)
    {
        IKQType* value = Get(key);
        if (value && !dynamic_cast<T*>(value))
            kqfoundation::base::KQBadCast::Throw(typeid(T), value);
        return static_cast<T*>(value);
    }
    // Both sections' maps merged (platform entries win); autoreleased.
    IKQMap* GetMap(IKQString* key);
    // "~…" → home; "[NAME]…" → ExpandEnvVar; anything else relative to the base directory.
    IKQString* ExpandPath(IKQString* value);
    // "[APPDATA]" (any case) → the application-data directory, "[NAME]" → the
    // variable; KQException "Env not set: '%@'" when it is missing. A value
    // without "]" comes back unchanged.
    IKQString* ExpandEnvVar(IKQString* value, kqfoundation::system::IKQEnvironment* environment);

    static void AddAll(IKQMutableMap* target, IKQMap* source);
    // Two levels above the running executable.
    static IKQString* GetBaseDir();

private:
    void Initialize();

    Ref<IKQString> m_baseDir;
    Ref<IKQMap> m_options;
    Ref<IKQMap> m_platformOptions;
};

}
