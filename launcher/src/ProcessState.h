#pragma once
// What the library keeps for one process: the session id, the connection
// manager and the invocation service.
//
// A child made by fork() gets a state of its own at its first call: it must
// neither share its parent's session (the two would split each other's
// events) nor write on its parent's pooled connections, which stay untouched
// in the child. States are never freed: a thread of the library or of the
// host may still reach one while the process exits, and then finds a
// terminated manager instead of freed memory.
//
// The library stays loaded once loaded (dlclose leaves it in place), so its
// code never disappears under a thread that still runs it; its exit work
// (terminating the manager, closing the invocation service) runs when the
// process exits.

#include <mutex>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/INCService.h>

#include "KTAServiceManager.h"

namespace merx::servicemgr::library {

struct ProcessState {
    kqfoundation::Ref<kqfoundation::data::IKQString> sessionId;
    kqfoundation::Ref<KTAServiceManager> manager;
    // Guards the invocation service.
    std::mutex invocationLock;
    kqfoundation::Ref<kqfoundation::ncomm::INCService> invocationService;
    // A state inherited from a parent, abandoned in the child: chained here so
    // that it stays reachable.
    ProcessState* abandoned = nullptr;
};

// The calling process's state, made when missing. Lent, never null.
ProcessState& CurrentProcessState();

// Called before the library starts a thread that may call the host back: the
// exit work then runs before the destructors of the host's static objects
// made so far (the library's own static destructor runs only after them when
// the host links the library).
void EndBeforeTheHostsStatics();

}
