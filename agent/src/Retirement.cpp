/*
 * Retires the agent when its own program file changes on disk. A platform watch reports the change
 * from its own thread and forwards it to the main loop; if no watch can be set up, the idle check
 * calls CheckNow, which compares the file instead. Begin closes the shared RequestGate so new
 * calls are refused, releases parked polls and starts a repeating drain timer. DrainCheck then
 * quits the main loop once no calls are in progress or the drain deadline has passed.
 */
#include <talvo_kta/Retirement.h>

#include <chrono>

#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/thread/Runnable.h>
#include <talvo_kta/MERXEventQueueManager.h>

#include "../platform/ExecutableWatch.h"

namespace talvo_kta {

using kqfoundation::system::IKQRunLoop;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

namespace {

// Steady clock, so the drain deadline does not move when the wall clock is changed.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}

Retirement::Retirement(RequestGate& gate, IKQString* executable)
    : m_gate(gate)
    , m_executable(executable->UTF8String())
{
}

Retirement::~Retirement() = default;

void Retirement::StartWatching()
{
    // The callback holds its own reference, so this object stays alive for as long as the watch
    // can still call it.
    Ref<Retirement> self(this);
    m_watch = platform::ExecutableWatch::Start(m_executable, [self](const std::string& why) {
        // On the watch's thread: the main loop does the work.
        try {
            kqfoundation::base::AutoReleasePoolScope pool;
            IKQRunLoop::RunOnMainThread(kqfoundation::thread::MakeRunnable([self, why] { self->Begin(why); }), false);
        } catch (...) {
            // The main loop has ended: the agent is quitting anyway.
        }
    });
    if (!m_watch)
        KQLog::Info("The agent's program '%s' cannot be watched; the idle check compares it instead", m_executable.c_str());
}

void Retirement::StopWatching()
{
    m_watch.reset();
}

void Retirement::CheckNow()
{
    std::string why = platform::ExecutableChange(m_executable);
    if (!why.empty())
        Begin(why);
}

void Retirement::Begin(const std::string& why)
{
    // Both the watch and CheckNow can report the same change; only the first report closes the
    // gate and starts the timer.
    if (m_retiring)
        return;
    m_retiring = true;
    KQLog::Log(IKQLog::WARN, "The agent's program '%s' was %s: quitting once the %d calls in progress are done",
        m_executable.c_str(), why.c_str(), m_gate.InProgress());
    m_gate.Close(IKQString::Format("its program was %s", why.c_str()));
    IMERXEventQueueManager::Instance()->ReleasePolls();
    m_drainDeadline = MonotonicSeconds() + kDrainLimitSeconds;
    m_drainTimer = kqfoundation::system::IKQTimer::Timer(kDrainCheckSeconds,
        kqfoundation::base::MakeInvocation(this, &Retirement::DrainCheck), true);
}

void Retirement::DrainCheck(kqfoundation::system::IKQTimer*)
{
    int inProgress = m_gate.InProgress();
    // While calls remain and the deadline is still ahead, keep waiting for the next tick;
    // otherwise quit, with or without calls still running.
    if (inProgress > 0 && MonotonicSeconds() < m_drainDeadline)
        return;
    if (inProgress > 0)
        KQLog::Log(IKQLog::WARN, "Quitting with %d calls still in progress after %.0f seconds", inProgress, kDrainLimitSeconds);
    else
        KQLog::Info("The calls in progress are done: quitting for the program now installed");
    // The timer repeats, so it is disposed here, or it would fire again after the loop is told to
    // quit.
    if (m_drainTimer) {
        m_drainTimer->Dispose();
        m_drainTimer.Reset();
    }
    IKQRunLoop::QuitGUILoop();
}

}
