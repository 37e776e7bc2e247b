#pragma once
// A runnable that another thread can wait for: wraps a target runnable and
// runs it once.

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::thread {

class IKQThread;

class IKQWaitableRunnable : public IKQRunnable {
public:
    using IKQRunnable::IKQRunnable;

    // Blocks until the target has run (also when it threw). KQIllegalState
    // "Deadlock prevented" on the thread that is running it.
    virtual void Wait() = 0;
    // The wrapped runnable (lent).
    virtual IKQRunnable* GetTargetRunnable() const = 0;

    // Autoreleased; a null runnable throws KQNullPtr.
    static IKQWaitableRunnable* Wrap(IKQRunnable* runnable);
};

class WaitableRunnable final : public IKQWaitableRunnable {
public:
    explicit WaitableRunnable(IKQRunnable* target);

    // Runs the target once; KQIllegalState "Already Running" when it is
    // running or has run. The target's exception is passed on after the
    // waiters have been released.
    void Run() override;
    void Wait() override;
    IKQRunnable* GetTargetRunnable() const override { return m_target.Get(); }

    // Gives up on a runnable that will never run (its run loop has ended):
    // waiters are released and see WasAbandoned().
    void Abandon();
    bool WasAbandoned() const;

private:
    const void* MonitorKey() const { return static_cast<const IKQType*>(this); }

    Ref<IKQRunnable> m_target;
    IKQThread* m_executingThread = nullptr;
    bool m_done = false;
    bool m_abandoned = false;
};

}
