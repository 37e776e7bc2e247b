/*
 * Provides a channel factory that starts an agent process when nobody answers, then keeps asking
 * the wrapped factory until the timeout. Connect holds the object's lock, so concurrent callers
 * start the agent once. Pauses wait on m_wakeKey, so a Cancel from another thread ends them early
 * and makes Connect throw KQAbort. A further start needs kRestartSpacing since the last start and
 * an instance lock that no process holds.
 */
#include <kqfoundation/ncomm/AgentLauncher.h>
#include <kqfoundation/base/KQException.h>

#include <algorithm>
#include <chrono>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/system/IKQProcess.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace kqfoundation::ncomm {

AgentLauncher::AgentLauncher(data::IKQString* executable, data::IKQList* arguments, INCChannelFactory* factory,
    double timeout, data::IKQString* instanceLock)
    : m_executable(AdoptRef(executable->Copy()))
    , m_arguments(AdoptRef(arguments->Copy()))
    , m_factory(factory)
    , m_timeout(timeout)
    , m_instanceLock(instanceLock ? AdoptRef(instanceLock->Copy()) : Ref<data::IKQString>())
{
}

io::IKQChannel* AgentLauncher::TryConnect()
{
    try {
        return m_factory->Connect();
    } catch (const base::IKQException&) {
        return nullptr; // Nobody answers yet.
    }
}

// A failure to test the lock counts as "do not start again".
bool AgentLauncher::MayStartAgain()
{
    // Without the lock's name an agent still starting cannot be told from
    // none at all: start once only.
    if (!m_instanceLock)
        return false;
    try {
        return !io::IKQFile::IsLockHeld(m_instanceLock);
    } catch (const base::IKQException&) {
        return false;
    }
}

void AgentLauncher::Cancel()
{
    m_cancelled = true;
    thread::KQSynchronized wake(&m_wakeKey);
    wake.NotifyAll();
}

void AgentLauncher::ThrowIfCancelled()
{
    if (m_cancelled)
        base::KQAbort::Throw("Connecting was cancelled");
}

void AgentLauncher::Pause(double seconds)
{
    {
        // m_cancelled is tested under the key that Cancel notifies, so a Cancel that comes just
        // before the wait is not missed.
        thread::KQSynchronized wake(&m_wakeKey);
        if (!m_cancelled)
            wake.WaitFor(seconds);
    }
    ThrowIfCancelled();
}

io::IKQChannel* AgentLauncher::Connect()
{
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); };

    // One caller at a time, so that concurrent callers start the agent once.
    thread::KQSynchronized sync(this);
    ThrowIfCancelled();
    if (io::IKQChannel* channel = TryConnect())
        return channel;
    system::IKQProcess::Detach(m_executable, m_arguments);
    Clock::time_point firstStart = Clock::now();
    Clock::time_point lastStart = firstStart;
    // Short pauses first: a started agent usually answers within milliseconds.
    double pause = kFirstPause;
    // A pause that would reach past m_timeout is not taken. The loop ends instead, and the caller
    // gets the final attempt below.
    while (secondsSince(firstStart) + pause < m_timeout) {
        Pause(pause);
        if (io::IKQChannel* channel = TryConnect())
            return channel;
        if (secondsSince(firstStart) >= kShortPausesFor)
            pause = std::min(pause * kPauseGrowth, kLongestPause);
        if (secondsSince(lastStart) >= kRestartSpacing && MayStartAgain()) {
            system::IKQProcess::Detach(m_executable, m_arguments);
            lastStart = Clock::now();
        }
    }
    ThrowIfCancelled();
    // This last attempt lets the factory's exception escape, so the caller sees why connecting
    // failed rather than a null result.
    return m_factory->Connect();
}

}
