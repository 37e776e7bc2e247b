#pragma once
// The process environment and the well-known directories. One process-wide
// instance; every operation that reads or changes process state holds its
// monitor, since the C library's environment is not thread-safe. Strings are
// decoded from and encoded to UTF-8; results are autoreleased.

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::system {

class IKQEnvironment : public IKQType {
public:
    using IKQType::IKQType;

    virtual int ProcessId() = 0;
    // Point a standard stream at a file, opened with the C library's mode
    // text ("r", "w", "a" …). Both arguments are required (KQNullPtr); a
    // failure throws "freopen('%s', '%s', %s) failed" and leaves the stream as
    // it was.
    virtual void RedirectStdInput(data::IKQString* path, data::IKQString* mode) = 0;
    virtual void RedirectStdOutput(data::IKQString* path, data::IKQString* mode) = 0;
    virtual void RedirectStdError(data::IKQString* path, data::IKQString* mode) = 0;
    // The argument vector as an immutable list of strings, built once.
    virtual data::IKQList* ProcessArguments() = 0;
    // The running executable's path.
    virtual data::IKQString* MainExecutable() = 0;
    // The variable's value, or `defaultValue` (may be null) when it is not set.
    virtual data::IKQString* Get(data::IKQString* name, data::IKQString* defaultValue) = 0;
    // Sets the variable, or unsets it when `value` is null. The name is required.
    virtual void Set(data::IKQString* name, data::IKQString* value) = 0;
    // A new map of every "name=value" entry, split at the first '='.
    virtual data::IKQMap* Snapshot() = 0;
    virtual data::IKQString* WorkingDirectory() = 0;
    virtual void SetWorkingDirectory(data::IKQString* path) = 0;
    // $TMPDIR, else "/tmp".
    virtual data::IKQString* TempDirectory() = 0;
    // "/dev/null".
    virtual data::IKQString* NullDevice() = 0;
    // The login name of the real user's database entry, else the session's
    // login name, else $USER or $LOGNAME, else the user id as digits.
    virtual data::IKQString* UserName() = 0;
    // The home directory of that entry, or "/var/empty".
    virtual data::IKQString* UserHome() = 0;
    // $XDG_DATA_HOME, else UserHome()/.local/share; joined with `subPath`
    // when one is given.
    virtual data::IKQString* GetAppDataDirectory(data::IKQString* subPath) = 0;

    // The process-wide instance (immortal).
    static IKQEnvironment* Instance();
};

}
