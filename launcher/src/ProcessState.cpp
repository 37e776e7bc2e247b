#include "ProcessState.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQProcess.h>

#include "Invocation.h"

namespace merx::servicemgr::library {

using namespace kqfoundation;

namespace {

std::atomic<ProcessState*> g_state { nullptr };
// The states inherited from parents, in a child made by fork().
ProcessState* g_abandoned = nullptr;
// Held only while a state is made; a fork waits until it is free.
std::mutex g_creationLock;
std::atomic<bool> g_exiting { false };

ProcessState* NewState()
{
    base::AutoReleasePoolScope pool;
    auto* state = new ProcessState();
    state->sessionId = AdoptRef(data::IKQString::CreateWithFormat("%d.%ld",
        system::IKQEnvironment::Instance()->ProcessId(), static_cast<long>(std::time(nullptr))));
    state->manager = AdoptRef(new KTAServiceManager());
    return state;
}

void LockCreationForFork()
{
    g_creationLock.lock();
}

void UnlockCreationInParent()
{
    g_creationLock.unlock();
}

void ForgetParentStateInChild()
{
    g_creationLock.unlock();
    // Only pointers move here (the child may have other threads' locks in any
    // state); the child's own state is made at its first call.
    if (ProcessState* parent = g_state.exchange(nullptr)) {
        parent->abandoned = g_abandoned;
        g_abandoned = parent;
    }
}

// The library's exit work: ends the invocation service and the manager.
// Runs once, from whichever comes first: the handler registered when the
// library started its first thread, or the library's static destructor.
void EndAtExit()
{
    if (g_exiting.exchange(true))
        return;
    ProcessState* state = g_state.load();
    if (!state)
        return; // A forked child that never called: nothing of its own to end.
    try {
        base::AutoReleasePoolScope pool;
        DisposeInvocationService();
        state->manager->TerminateAtExit();
    } catch (...) {
    }
}

// Made when the library is loaded, as its static initialisation.
class LibraryLifetime {
public:
    LibraryLifetime()
    {
        system::IKQProcess::RunAroundFork(LockCreationForFork, UnlockCreationInParent, ForgetParentStateInChild);
        CurrentProcessState();
    }
    ~LibraryLifetime() { EndAtExit(); }
};

[[maybe_unused]] LibraryLifetime g_lifetime;

}

ProcessState& CurrentProcessState()
{
    ProcessState* state = g_state.load(std::memory_order_acquire);
    if (state)
        return *state;
    std::lock_guard lock(g_creationLock);
    state = g_state.load(std::memory_order_acquire);
    if (!state) {
        state = NewState();
        g_state.store(state, std::memory_order_release);
    }
    return *state;
}

void EndBeforeTheHostsStatics()
{
    static std::once_flag s_registered;
    std::call_once(s_registered, [] { std::atexit(EndAtExit); });
}

bool ProcessIsExiting()
{
    return g_exiting.load();
}

}
