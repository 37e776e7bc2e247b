#pragma once
// The process's view of itself: arguments, executable, environment block,
// working directory, user, standard streams. Callers serialise access to the
// environment block (the C library's is not thread-safe).

#include <string>
#include <vector>

#include "SysResult.h"

namespace kqfoundation::platform {

// The argument vector the C runtime handed over at load, else the one the
// kernel keeps for the process. False when neither is available.
bool ProcessArguments(std::vector<std::string>& arguments);
// The running executable's path ("readlink").
SysResult<std::string> ExecutablePath();
int ProcessId();

// False when the variable is not set.
bool GetVariable(const char* name, std::string& value);
SysStatus SetVariable(const char* name, const char* value, bool overwrite); // "setenv"
SysStatus UnsetVariable(const char* name);                                  // "unsetenv"
// Every "name=value" entry of the environment block, in order.
std::vector<std::string> EnvironmentEntries();

SysResult<std::string> WorkingDirectory(); // "getcwd"
SysStatus ChangeDirectory(const char* path);  // "chdir"

struct UserRecord {
    bool found = false;
    std::string name;
    std::string home;
};
// The user database entry of the real user id.
UserRecord RealUser();
unsigned RealUserId();
// The login name of the session; false when there is none.
bool SessionLoginName(std::string& name);

enum class StandardStream { kInput, kOutput, kError };
// Points the stream at the file opened with the C library's mode text. The
// stream is left untouched when the file cannot be opened.
SysStatus RedirectStandardStream(StandardStream stream, const char* path, const char* mode);

}
