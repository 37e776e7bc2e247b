#pragma once
// What launching an application with a command line starts: the processes
// its Exec line asks for, or why the launch is refused. Nothing is started
// here.
//
// The command line's words are files or URLs. An absolute path is a local
// file; a "file:" URL of this machine (no host or "localhost") is the local
// file it names (percent escapes undone; for %u %U it stays a URL when it
// has a fragment); any other URL stays as it is. %f and %F take local files
// only: a URL of anything else is refused. A relative path is refused: the
// folder it would be relative to is the caller's, which is not known here.

#include <string>
#include <vector>

#include "DesktopCatalog.h"

namespace ostrel::pellum {

struct LaunchCommand {
    std::string program;                 // absolute
    std::vector<std::string> arguments;  // argument 0 included
    std::string folder;                  // the working folder, or empty
};

struct LaunchPlan {
    std::vector<LaunchCommand> commands; // empty when refused
    std::string refusal;                 // why, when refused
};

// Terminal=true entries run inside "x-terminal-emulator -e"; without that
// program on PATH the launch is refused. A relative Path is refused.
LaunchPlan PlanLaunch(const Application& application, const std::string& cmdLine);

}
