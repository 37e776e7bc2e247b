/*
 * Implements the process environment on top of the platform layer: arguments, executable path,
 * variables, standard-stream redirection, working directory and user identity. One PosixEnv,
 * reached through IKQEnvironment::Instance, serves every caller. Methods that touch process-global
 * state take the monitor keyed by that instance, so they serialize with each other. Text from the
 * platform arrives as std::string and is decoded as UTF-8 into library strings. The argument list
 * is built on first request and cached for later calls.
 */
#include "PosixEnv.h"

#include <string>
#include <vector>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/posix/Posix.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/thread/KQSynchronized.h>

#include "../../platform/Environment.h"

namespace kqfoundation::system {

using thread::KQSynchronized;

namespace {

// Decodes by explicit length, so an embedded NUL byte does not cut the text short.
data::IKQString* Decode(const std::string& text)
{
    return data::IKQString::UTF8String(text.data(), text.size());
}

// Names of the standard streams, indexed by Redirect's stream number, used only in the error
// message.
constexpr const char* kStreamNames[] = { "stdin", "stdout", "stderr" };

}

IKQEnvironment* IKQEnvironment::Instance()
{
    // A function-local static, so the instance is built on the first call and that initialization
    // is thread-safe under C++ rules.
    static base::KQStaticInstance<PosixEnv> s_environment;
    return s_environment.Get();
}

int PosixEnv::ProcessId()
{
    return platform::ProcessId();
}

void PosixEnv::Redirect(int stream, data::IKQString* path, data::IKQString* mode)
{
    base::KQAssert::CheckNotNull(path);
    base::KQAssert::CheckNotNull(mode);
    // Both path and mode conversions happen before the monitor is taken, keeping the locked span
    // to the redirect call itself.
    char buffer[posix::Posix::kMaxPath];
    const char* file = posix::Posix::Makepath(path, buffer);
    const char* modeText = mode->UTF8String();
    // Redirection replaces a process-wide standard stream, so it is serialized with the other
    // methods sharing this monitor.
    KQSynchronized sync(MonitorKey());
    platform::SysStatus status = platform::RedirectStandardStream(static_cast<platform::StandardStream>(stream), file, modeText);
    if (!status.ok())
        PosixError::Throw(status.error, "freopen('%s', '%s', %s) failed", file, modeText, kStreamNames[stream]);
}

void PosixEnv::RedirectStdInput(data::IKQString* path, data::IKQString* mode)
{
    Redirect(static_cast<int>(platform::StandardStream::kInput), path, mode);
}

void PosixEnv::RedirectStdOutput(data::IKQString* path, data::IKQString* mode)
{
    Redirect(static_cast<int>(platform::StandardStream::kOutput), path, mode);
}

void PosixEnv::RedirectStdError(data::IKQString* path, data::IKQString* mode)
{
    Redirect(static_cast<int>(platform::StandardStream::kError), path, mode);
}

data::IKQList* PosixEnv::ProcessArguments()
{
    KQSynchronized sync(MonitorKey());
    // Built once under the monitor; every later call returns the cached list, so changes to the
    // process arguments after the first call are not seen.
    if (!m_arguments) {
        std::vector<std::string> arguments;
        if (!platform::ProcessArguments(arguments))
            base::IKQException::Throw("_NSGetArgv() returned NULL");
        // The Ref vector keeps each decoded string alive until the list is created from the raw
        // pointers gathered in elements.
        std::vector<Ref<data::IKQString>> strings;
        std::vector<IKQType*> elements;
        for (const std::string& argument : arguments) {
            strings.emplace_back(Decode(argument));
            elements.push_back(strings.back().Get());
        }
        // With no arguments the count is 0 and the list is empty.
        m_arguments = AdoptRef(data::IKQList::Create(static_cast<int32_t>(elements.size()), elements.data()));
    }
    return m_arguments.Get();
}

data::IKQString* PosixEnv::MainExecutable()
{
    platform::SysResult<std::string> path = platform::ExecutablePath();
    if (!path.ok())
        base::IKQException::Throw("_NSGetExecutablePath() failed");
    return Decode(path.value);
}

data::IKQString* PosixEnv::Get(data::IKQString* name, data::IKQString* defaultValue)
{
    base::KQAssert::CheckNotNull(name);
    const char* key = name->UTF8String();
    std::string value;
    {
        KQSynchronized sync(MonitorKey());
        // Only the lookup runs under the monitor; decoding happens after it is released, since
        // value is a private copy.
        if (!platform::GetVariable(key, value))
            return defaultValue;
    }
    return Decode(value);
}

void PosixEnv::Set(data::IKQString* name, data::IKQString* value)
{
    base::KQAssert::CheckNotNull(name);
    const char* key = name->UTF8String();
    KQSynchronized sync(MonitorKey());
    // A null value removes the variable; a non-null one overwrites any existing value, as the true
    // argument requests.
    if (value) {
        posix::Posix::Setenv(key, value->UTF8String(), true);
        return;
    }
    platform::SysStatus status = platform::UnsetVariable(key);
    if (!status.ok())
        PosixError::Throw(status.call, status.error);
}

data::IKQMap* PosixEnv::Snapshot()
{
    std::vector<std::string> entries;
    {
        KQSynchronized sync(MonitorKey());
        // The entries are copied under the monitor so a concurrent Set cannot change them while
        // they are read; parsing happens unlocked.
        entries = platform::EnvironmentEntries();
    }
    data::IKQMutableMap* map = data::IKQMutableMap::Map(static_cast<int32_t>(entries.size()));
    for (const std::string& entry : entries) {
        // Only the first '=' splits, so "A=b=c" gives name A and value "b=c"; entries with no '='
        // are skipped.
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        // The C library finds the first of duplicate names; so does the map.
        map->Add(Decode(entry.substr(0, equals)), Decode(entry.substr(equals + 1)));
    }
    return map;
}

data::IKQString* PosixEnv::WorkingDirectory()
{
    // Read under the monitor because SetWorkingDirectory changes the same process-wide directory
    // under it.
    KQSynchronized sync(MonitorKey());
    return posix::Posix::Getcwd();
}

void PosixEnv::SetWorkingDirectory(data::IKQString* path)
{
    char buffer[posix::Posix::kMaxPath];
    const char* directory = posix::Posix::Makepath(path, buffer);
    KQSynchronized sync(MonitorKey());
    posix::Posix::Chdir(directory);
}

data::IKQString* PosixEnv::TempDirectory()
{
    // Falls back to /tmp only when TMPDIR is unset; an empty TMPDIR is returned as the empty
    // string.
    return Get(KQSTR("TMPDIR"), KQSTR("/tmp"));
}

data::IKQString* PosixEnv::NullDevice()
{
    return KQSTR("/dev/null");
}

data::IKQString* PosixEnv::UserName()
{
    {
        KQSynchronized sync(MonitorKey());
        // The user database entry is tried first, then the session login name, both under the
        // monitor; the scope ends before the Get calls below, which take the monitor themselves.
        platform::UserRecord user = platform::RealUser();
        if (user.found && !user.name.empty())
            return Decode(user.name);
        std::string login;
        if (platform::SessionLoginName(login))
            return Decode(login);
    }
    // Without a database entry or a session (containers, for instance) the
    // name must still be something: pipe names are built from it.
    if (data::IKQString* user = Get(KQSTR("USER"), nullptr); user && !user->IsEmpty())
        return user;
    if (data::IKQString* logName = Get(KQSTR("LOGNAME"), nullptr); logName && !logName->IsEmpty())
        return logName;
    // Last resort: the numeric real user id formatted as text, for example "1000".
    return data::IKQString::Format("%u", platform::RealUserId());
}

data::IKQString* PosixEnv::UserHome()
{
    KQSynchronized sync(MonitorKey());
    platform::UserRecord user = platform::RealUser();
    if (user.found && !user.home.empty())
        return Decode(user.home);
    // Fixed fallback when the database has no entry or gives an empty home.
    return KQSTR("/var/empty");
}

data::IKQString* PosixEnv::GetAppDataDirectory(data::IKQString* subPath)
{
    // The XDG base-directory rule: a relative XDG_DATA_HOME is ignored, and
    // $HOME wins over the user database (a program run for another user, or
    // with a home of its own, says so in HOME).
    data::IKQString* base = Get(KQSTR("XDG_DATA_HOME"), nullptr);
    if (!base || !base->HasPrefix(KQSTR("/"))) {
        data::IKQString* home = Get(KQSTR("HOME"), nullptr);
        // HOME counts only when non-empty; with HOME=/home/a the base becomes
        // /home/a/.local/share.
        base = io::IKQPath::Concat(home && !home->IsEmpty() ? home : UserHome(), KQSTR(".local/share"));
    }
    // A null subPath returns the base directory itself.
    return subPath ? io::IKQPath::Concat(base, subPath) : base;
}

}
