/*
 * Reads configuration/StartupOptions.xml under the agent's base directory and answers option
 * lookups from it, preferring the section of the platform map named after the current operating
 * system. Get lets a platform value hide a top-level one key by key, GetMap merges two maps under
 * the same key, and ExpandPath turns configured paths into usable ones.
 */
#include <talvo_kta/Config.h>

#include <kqfoundation/ambry/KQConfig.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/KQSystem.h>

namespace talvo_kta {

using kqfoundation::io::IKQPath;
using kqfoundation::system::IKQEnvironment;

namespace {
constexpr int32_t kDefaultKeepAliveMinutes = 5;
}

IConfig* IConfig::Config()
{
    return KQAutoRelease<IConfig>(new talvo_kta::Config(talvo_kta::Config::GetBaseDir()));
}

Config::Config(IKQString* baseDir)
    : m_baseDir(baseDir)
{
    Initialize();
}

// Two levels above the executable: /opt/agent/bin/agent gives /opt/agent.
IKQString* Config::GetBaseDir()
{
    IKQString* executable = IKQEnvironment::Instance()->MainExecutable();
    return IKQPath::Directory(IKQPath::Directory(executable));
}

void Config::Initialize()
{
    IKQType* options = kqfoundation::ambry::KQConfig::ReadFile(IKQPath::Concat(m_baseDir, KQSTR("configuration/StartupOptions.xml")));
    auto* map = dynamic_cast<IKQMap*>(options);
    if (!map)
        kqfoundation::base::KQBadCast::Throw(typeid(IKQMap), options);
    m_options = map;
    // An empty map stands in when there is no platform section, so Get and GetMap never check it
    // for null.
    m_platformOptions = IKQMutableMap::Map();
    if (IKQMap* platforms = OptionalValue<IKQMap>(map, KQSTR("platform"))) {
        IKQString* system = kqfoundation::system::KQSystem::OperatingSystem();
        if (IKQMap* section = OptionalValue<IKQMap>(platforms, system))
            m_platformOptions = section;
    }
}

IKQType* Config::Get(IKQString* key)
{
    if (IKQType* value = m_platformOptions->Get(key))
        return value;
    return m_options->Get(key);
}

void Config::AddAll(IKQMutableMap* target, IKQMap* source)
{
    for (auto* it = source->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        target->Set(pair.key, pair.value);
    }
}

IKQMap* Config::GetMap(IKQString* key)
{
    IKQMap* top = OptionalValue<IKQMap>(m_options, key);
    IKQMap* platform = OptionalValue<IKQMap>(m_platformOptions, key);
    // Platform entries are added last and win on shared keys: top {a:1, b:2} with platform {b:3}
    // gives {a:1, b:3}.
    if (top && platform) {
        IKQMutableMap* merged = IKQMutableMap::Map(top->Count() + platform->Count());
        AddAll(merged, top);
        AddAll(merged, platform);
        return merged;
    }
    if (top)
        return top;
    if (platform)
        return platform;
    // Absent from both: an empty map, never null.
    return IKQMutableMap::Map();
}

int32_t Config::KeepAliveTime()
{
    IKQNumber* minutes = Get<IKQNumber>(KQSTR("keepAliveTime"));
    // Five minutes when keepAliveTime is absent.
    return minutes ? minutes->IntValue() : kDefaultKeepAliveMinutes;
}

IKQString* Config::WorkingDir()
{
    IKQString* value = Get<IKQString>(KQSTR("workingDir"));
    if (!value)
        return IKQEnvironment::Instance()->WorkingDirectory();
    return ExpandPath(value);
}

IKQString* Config::ExpandPath(IKQString* value)
{
    IKQEnvironment* environment = IKQEnvironment::Instance();
    // ~/logs becomes the user's home followed by /logs: only the tilde is dropped.
    if (value->HasPrefix(KQSTR("~")))
        return environment->UserHome()->Concat(value->SubString(1));
    if (value->HasPrefix(KQSTR("[")))
        return ExpandEnvVar(value, environment);
    // Any other value is joined to the base directory.
    return IKQPath::Concat(m_baseDir, value);
}

IKQString* Config::ExpandEnvVar(IKQString* value, IKQEnvironment* environment)
{
    kqfoundation::util::KQRange close = value->Find(KQSTR("]"));
    // Without a closing bracket the value is returned unchanged.
    if (close.location < 0)
        return value;
    IKQString* name = value->SubString(1, close.location);
    // Only APPDATA is matched without regard to case and maps to the application-data directory;
    // other names are read from the environment, and an unset one throws.
    IKQString* replacement = name->ToUppercase()->Equals(KQSTR("APPDATA"))
        ? environment->GetAppDataDirectory(nullptr)
        : environment->Get(name, nullptr);
    if (!replacement)
        kqfoundation::base::IKQException::Throw("Env not set: '%@'", name);
    return replacement->Concat(value->SubString(close.End()));
}

}
