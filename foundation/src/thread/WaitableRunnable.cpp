/*
 * Wraps a runnable so that other threads can block until it has run once. Run records the
 * executing thread under the monitor and runs the target outside the monitor. Whether the target
 * returns or throws, Run then sets done and notifies waiters. Wait blocks until done is set, and
 * Abandon marks a runnable that never started as done without running it.
 */
#include <kqfoundation/thread/IKQWaitableRunnable.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace kqfoundation::thread {

IKQWaitableRunnable* IKQWaitableRunnable::Wrap(IKQRunnable* runnable)
{
    base::KQAssert::CheckNotNull(runnable);
    return KQAutoRelease(new WaitableRunnable(runnable));
}

WaitableRunnable::WaitableRunnable(IKQRunnable* target)
    : m_target(target)
{
}

void WaitableRunnable::Run()
{
    IKQThread* self = IKQThread::Self();
    {
        KQSynchronized sync(MonitorKey());
        // A second Run throws, whether it comes while the first is running, after it has finished,
        // or after Abandon.
        if (m_executingThread || m_done)
            base::KQIllegalState::Throw("Already Running");
        m_executingThread = self;
    }
    // The target runs outside the monitor so that waiters are not held up
    // entering it, and so that the target may itself synchronize freely.
    auto finish = [this] {
        KQSynchronized sync(MonitorKey());
        m_executingThread = nullptr;
        m_done = true;
        sync.NotifyAll();
    };
    try {
        m_target->Run();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void WaitableRunnable::Wait()
{
    IKQThread* self = IKQThread::Self();
    KQSynchronized sync(MonitorKey());
    // A thread that waited on a runnable it is itself executing would never see done, so this case
    // throws instead.
    if (m_executingThread == self)
        base::KQIllegalState::Throw("Deadlock prevented");
    while (!m_done)
        sync.Wait();
}

void WaitableRunnable::Abandon()
{
    KQSynchronized sync(MonitorKey());
    // Abandon has no effect once Run has started or the runnable is done.
    if (m_done || m_executingThread)
        return;
    m_abandoned = true;
    m_done = true;
    sync.NotifyAll();
}

bool WaitableRunnable::WasAbandoned() const
{
    KQSynchronized sync(MonitorKey());
    return m_abandoned;
}

}
