#pragma once
// The threads that serve a host's accepted connections. A connection holds no
// thread while it waits for its next request (a parked poll's connection can
// wait a minute): the loop's threads wait on all connections at once, and a
// thread that finds one with input serves it, then waits again. Under load a
// thread that finishes finds the next connection ready and serves it without
// sleeping in between, so a few threads serve many clients.
//
// A few base threads (one per core, at least two) start as work arrives. A
// call that blocks for long (an update check, a client that sends half a
// request) holds its thread; when every thread is busy and none has finished
// anything for a short while, the loop's supervisor starts one more, so
// blocked calls never hold up the others for long. Threads beyond the base
// that wait in vain for a while end, and all of them, the supervisor too,
// once the last connection has closed.

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/NCHost.h>
#include <kqfoundation/net/ReadinessQueue.h>
#include <kqfoundation/net/WakeSignal.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::ncomm {

class NCHost::Loop final : public thread::IKQRunnable {
public:
    explicit Loop(IDelegate* delegate);

    // Takes over a connection whose worker is open (throws when watching
    // its descriptor fails; the worker is then dropped).
    void Serve(Worker* worker);
    // One serving thread's life.
    void Run() override;

private:
    class Supervisor;
    enum class Outcome { kServed, kEnded };

    // The supervisor's life: adds a thread while every thread is busy and
    // none finishes anything.
    void Supervise();
    // Reserves a base thread when no thread is waiting; true when the
    // caller must start it (outside the lock).
    bool ReserveBaseThreadLocked();
    void StartThread();
    void StartSupervisor();
    // After a wait without a connection: true when this thread should end.
    bool LeaveAfterIdleWait();
    void Finish(Worker* worker, Outcome outcome);

    Ref<IDelegate> m_delegate;
    const int m_baseThreads;
    net::ReadinessQueue m_ready;
    std::mutex m_lock;
    std::unordered_map<Worker*, Ref<Worker>> m_workers;
    int m_threads = 0;
    // Threads waiting for input, or started and about to.
    int m_waiting = 0;
    // Stretches of serving finished: progress, for the supervisor.
    uint64_t m_served = 0;
    bool m_supervising = false;
    // False while the supervisor sleeps until no thread is waiting; then
    // m_supervisorCall wakes it (a call made before it sleeps is kept, and
    // an extra one only makes it look once more).
    bool m_supervisorAwake = false;
    net::WakeSignal m_supervisorCall;
};

}
