#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ostrelctl {

// What a subcommand gets: its arguments (after its name) and where to write.
struct CommandContext {
    std::vector<std::string> arguments;
    std::ostream& out;
    std::ostream& err;
    std::string programName;
};

// One subcommand. `run` returns an exit code (ExitCodes.h) and reports its
// own errors; it handles "--help" among its arguments.
struct Command {
    const char* name;
    const char* summary;
    int (*run)(CommandContext& context);
};

// Every subcommand, in the order `ostrelctl --help` lists them.
const std::vector<Command>& commands();

} // namespace ostrelctl
