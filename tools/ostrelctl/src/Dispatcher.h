#pragma once

#include <iosfwd>

namespace ostrelctl {

// Picks the subcommand named by the first argument and runs it. Handles
// "--help", "help [command]" and "--version" itself.
int dispatch(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace ostrelctl
