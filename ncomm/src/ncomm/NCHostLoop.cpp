/*
 * The loop's threads share one readiness queue and three counters guarded by m_lock. m_threads
 * counts started threads, m_waiting counts threads waiting on the queue or about to, and m_served
 * counts finished stretches of serving. Serve registers a worker. A thread that takes a worker off
 * the queue may reserve another base thread so that one thread keeps waiting, and Finish re-arms
 * or drops the worker afterwards. The supervisor compares m_served across a short sleep taken
 * while m_waiting is zero, and adds a thread when nothing finished.
 */
#include "NCHostLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::ncomm {

namespace {
// A thread beyond the base ends after waiting this long for input.
constexpr double kSpareThreadPatience = 10.0;
// How long every thread may be busy without finishing anything before the
// supervisor adds one: short against a person waiting, long against a call.
constexpr auto kStallBeforeNewThread = std::chrono::milliseconds(10);

int BaseThreads()
{
    // Clamps the core count to the range 2 to 4: a count of 0, which means unknown, gives 2, and
    // 16 cores give 4.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}
}

class NCHost::Loop::Supervisor final : public thread::IKQRunnable {
public:
    explicit Supervisor(Loop* loop)
        : m_loop(loop)
    {
    }
    void Run() override { m_loop->Supervise(); }

private:
    Ref<Loop> m_loop;
};

NCHost::Loop::Loop(IDelegate* delegate)
    : m_delegate(delegate)
    , m_baseThreads(BaseThreads())
{
}

void NCHost::Loop::Serve(Worker* worker)
{
    bool startThread = false;
    bool startSupervisor = false;
    {
        std::lock_guard guard(m_lock);
        // The map's Ref keeps the worker, and so its connection, alive while it sits in the queue
        // and no thread holds it.
        m_workers.emplace(worker, Ref<Worker>(worker));
        startThread = ReserveBaseThreadLocked();
        // Only the first Serve after the supervisor has exited starts a new one; the flag is set
        // under the lock, so two callers cannot both start one.
        startSupervisor = !m_supervising;
        m_supervising = true;
    }
    if (startSupervisor)
        StartSupervisor();
    if (startThread)
        StartThread();
    try {
        m_ready.Watch(worker->Descriptor(), worker);
    } catch (...) {
        Ref<Worker> dropped;
        std::lock_guard guard(m_lock);
        auto found = m_workers.find(worker);
        // dropped is declared before the guard, so the worker is destroyed after the lock has been
        // released.
        dropped = std::move(found->second);
        m_workers.erase(found);
        throw;
    }
}

void NCHost::Loop::Run()
{
    m_delegate->ThreadAttach();
    try {
        for (;;) {
            // A null result means no connection became ready within kSpareThreadPatience seconds.
            auto* worker = static_cast<Worker*>(m_ready.Wait(kSpareThreadPatience));
            if (!worker) {
                if (LeaveAfterIdleWait())
                    break;
                continue;
            }
            bool start = false;
            {
                std::lock_guard guard(m_lock);
                // This thread has stopped waiting. If no other thread waits, a base thread is
                // reserved when the base allows it. Otherwise the supervisor is woken so it can
                // watch for a stall.
                --m_waiting;
                start = ReserveBaseThreadLocked();
                if (m_waiting == 0 && !m_supervisorAwake) {
                    m_supervisorAwake = true;
                    m_supervisorCall.Signal();
                }
            }
            if (start)
                StartThread();
            bool open = false;
            {
                base::AutoReleasePoolScope pool;
                open = worker->ServeReady();
            }
            // ServeReady returns false when the connection ended or failed, and Finish then drops
            // the worker.
            Finish(worker, open ? Outcome::kServed : Outcome::kEnded);
        }
    } catch (...) {
        m_delegate->ThreadDetach();
        throw;
    }
    m_delegate->ThreadDetach();
}

void NCHost::Loop::Supervise()
{
    for (;;) {
        bool watching = false;
        uint64_t served = 0;
        {
            std::lock_guard guard(m_lock);
            if (m_workers.empty()) {
                m_supervising = false;
                return;
            }
            // While some thread waits for input nothing is stalled. The supervisor then sleeps on
            // m_supervisorCall until Run signals that the last waiter took a worker, or Finish
            // signals that no worker is left.
            watching = m_waiting == 0;
            m_supervisorAwake = watching;
            served = m_served;
        }
        if (!watching) {
            // Until no thread waits for input, or nothing is left to serve.
            m_supervisorCall.Await();
            continue;
        }
        std::this_thread::sleep_for(kStallBeforeNewThread);
        bool start = false;
        {
            std::lock_guard guard(m_lock);
            // A thread is added only if, after the sleep, workers remain, no thread waits and
            // m_served has not moved. The counters are raised here, so the failure path in
            // StartThread can undo them.
            if (!m_workers.empty() && m_waiting == 0 && m_served == served) {
                ++m_threads;
                ++m_waiting;
                start = true;
            }
        }
        if (start)
            StartThread();
    }
}

bool NCHost::Loop::ReserveBaseThreadLocked()
{
    // Reserves a thread only when none is waiting and the base is not full; with two base threads
    // and one already waiting, nothing is reserved.
    if (m_waiting > 0 || m_threads >= m_baseThreads)
        return false;
    ++m_waiting;
    ++m_threads;
    return true;
}

void NCHost::Loop::StartThread()
{
    try {
        base::AutoReleasePoolScope pool;
        thread::IKQThread::Spawn(this, data::IKQString::Format("NCHost[%@ - %d]", m_delegate.Get(), NCHost::NextThreadNumber()), 0, true);
    } catch (base::IKQException& error) {
        // The threads already running serve every connection; the
        // supervisor tries again if they stall.
        error.Log(util::IKQLog::ERROR);
        // Undoes the reservation the caller made before spawning.
        std::lock_guard guard(m_lock);
        --m_waiting;
        --m_threads;
    }
}

void NCHost::Loop::StartSupervisor()
{
    try {
        base::AutoReleasePoolScope pool;
        auto supervisor = AdoptRef(new Supervisor(this));
        thread::IKQThread::Spawn(supervisor, data::IKQString::Format("NCHost[%@ - supervisor]", m_delegate.Get()), 0, true);
    } catch (base::IKQException& error) {
        // The base threads serve every connection, without help.
        error.Log(util::IKQLog::ERROR);
        std::lock_guard guard(m_lock);
        // Clearing the flag lets the next Serve try again to start a supervisor.
        m_supervising = false;
    }
}

bool NCHost::Loop::LeaveAfterIdleWait()
{
    std::lock_guard guard(m_lock);
    // Base threads stay while any worker remains. Once no workers are left, every thread leaves,
    // and the wake-up sent by Finish reaches them this way.
    if (!m_workers.empty() && m_threads <= m_baseThreads)
        return false;
    --m_waiting;
    --m_threads;
    return true;
}

void NCHost::Loop::Finish(Worker* worker, Outcome outcome)
{
    if (outcome == Outcome::kServed) {
        // Re-armed under the lock: the thread that takes the connection next
        // locks after this, so it sees all this one did with it.
        try {
            std::lock_guard guard(m_lock);
            m_ready.Rearm(worker->Descriptor(), worker);
            // In both paths m_waiting and m_served rise, because this thread returns to waiting
            // and has finished a stretch of serving.
            ++m_waiting;
            ++m_served;
            return;
        } catch (base::IKQException& error) {
            m_delegate->NCommError(error);
        }
    }
    m_ready.Forget(worker->Descriptor());
    Ref<Worker> ended; // Closes the connection once unlocked.
    int idle = 0;
    {
        std::lock_guard guard(m_lock);
        auto found = m_workers.find(worker);
        ended = std::move(found->second);
        m_workers.erase(found);
        ++m_waiting;
        ++m_served;
        if (m_workers.empty()) {
            // Every waiting thread is woken, finds the map empty and leaves; the supervisor is
            // signalled so that it finds the map empty too.
            idle = m_waiting;
            m_supervisorCall.Signal();
        }
    }
    // Nothing left to serve: every thread ends, this one too.
    m_ready.Wake(idle);
}

}
