#pragma once
// Starting processes.

#include "SysResult.h"

namespace kqfoundation::platform {

// Starts argv[0] (no path search, the caller's environment) as a detached
// process in a session of its own: an intermediate child forks the final
// process and exits at once (status 0, or 71 when that fork fails), so the
// final process is not the caller's child. The final process closes every
// descriptor from 3 up, clears the signal mask and executes the program
// (exit status 71 when that fails). Returns the intermediate's status: its
// exit code, 128 plus the signal that ended it, 0 when there was no child to
// wait for, -1 on another wait error. Fails only when the first fork does ("fork").
SysResult<int> StartDetached(char* const* argv);

SysResult<int> ForkProcess(); // "fork"

// Runs `prepare` in the forking thread before every fork(), and `parent` and
// `child` after it in the two processes (pthread_atfork): a lock held across
// the fork stays free in the child, whose other threads are gone.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

}
