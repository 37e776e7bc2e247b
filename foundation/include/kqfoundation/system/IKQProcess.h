#pragma once
// Starting other programs.

#include <kqfoundation/Forward.h>

namespace kqfoundation::system {

class IKQProcess {
public:
    // Starts `executable` (an absolute path, no search) with `arguments` (a
    // list of strings, KQBadCast for anything else; may be null) as a detached
    // background process in a session of its own, with the caller's
    // environment and no descriptors beyond 0, 1 and 2. Returns once the
    // intermediate process has exited, with its status (0 on success, 71 when
    // it could not fork; 128 plus a signal number; 0 when there was no child
    // to wait for; -1 on another wait error). An executable that is not a
    // regular file throws KQAccessDenied "Invalid executable: %s".
    static int Detach(data::IKQString* executable, data::IKQList* arguments);
    // Runs `prepare` in the forking thread before every fork(), `parent` and
    // `child` after it in each process (any may be null): a lock taken in
    // `prepare` is free again in both. `child` runs while the child's other
    // threads are gone, so it should only move pointers and flags.
    static void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());
};

}
