#pragma once
// Processes of this user: which run a program, and starting one detached.

#include <string>
#include <vector>

#include <sys/types.h>

namespace ostrel::pellum::platform {

// The first live process of this user whose executable is `program` (the
// same file, links resolved), or -1.
pid_t FindProcess(const std::string& program);
// The same by the executable's file name alone.
pid_t FindProcessByName(const std::string& name);

// Starts `program` with `arguments` (argument 0 included) in a session of
// its own, not as a child of this process, with standard input and output
// on the null device, no descriptor of this process, the default signal
// state and `folder` (when not empty) as its working directory. True when
// the program was executed; false also when `folder` cannot be entered.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder);

}
