#pragma once

namespace ostrelctl {

// Exit codes of every subcommand; `ostrelctl --help` prints this table.
// New subcommands reuse these and add their own from 6 upwards.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // the operation failed for a reason not listed below
    kExitUsage = 2,         // unknown command or option, missing or bad argument
    kExitBadPackage = 3,    // the package is not valid, damaged or fails its checks
    kExitRefused = 4,       // the package holds content that is refused as unsafe
    kExitFileSystem = 5,    // a file or folder could not be opened, read or written
    kExitAgent = 6,         // the agent cannot be reached or the call did not complete
    kExitUpdateFailed = 7,  // check-updates: the update pass failed in part or in whole
    kExitChannelRefused = 8,  // channel verify: the agent would refuse the channel
};

inline constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the operation failed for another reason\n"
    "  2  usage error: unknown command or option, missing or bad argument\n"
    "  3  the package is not valid, is damaged or fails a check\n"
    "  4  the package holds content refused as unsafe (paths leaving the target,\n"
    "     links, size or ratio limits)\n"
    "  5  a file or folder could not be opened, read or written\n"
    "  6  the agent cannot be reached, or the call to it did not complete\n"
    "  7  check-updates: the server answered, but the update pass failed in part\n"
    "     or in whole (the message says what; the ETag printed is the one to retry with)\n"
    "  8  channel verify: the agent would refuse the channel (the output says why)\n";

} // namespace ostrelctl
