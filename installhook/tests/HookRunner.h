#pragma once
// Runs the installer hook the way the installer does: a child process loads
// the library with dlopen and calls one of its C functions; the parent
// collects the log lines and the result.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hooktest {

struct HookRun {
    int result = -1;                 // the function's return value, or -1 when the child failed
    std::vector<std::string> lines;  // every message passed to the log callback
};

// Variables to set in the child (a missing value unsets it). HOME,
// XDG_DATA_HOME and SUDO_UID are unset unless named here.
using Environment = std::map<std::string, std::optional<std::string>>;

// ZVInstallerCustomHookProc(context, entry, mode, value, log), with a log
// callback or with a null one.
enum class LogMode { Collect, Null };
HookRun RunHookProc(uint32_t entry, int32_t mode, const Environment& environment, LogMode logMode = LogMode::Collect);

// RunHookProc on a thread of the child that ends only after the library
// has been closed with dlclose, as an installer may do; the result is -1
// when the child did not exit normally.
HookRun RunHookProcOnAThreadThatOutlivesTheLibrary(uint32_t entry, int32_t mode, const Environment& environment);

// ZVInstallerCustomHookInitSession or ZVInstallerCustomHookCloseSession.
int RunSessionFunction(const char* name);

// The dynamic symbols the library defines.
std::vector<std::string> ExportedFunctions();

}
