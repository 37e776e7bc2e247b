#pragma once
// Run loops: one per thread, running timers and scheduled runnables on that
// thread in order of their fire times.
//
// Only Schedule, Stop, WakeUp and RunOnMainThread may be called from other
// threads; running a loop and making timers belong to its own thread.

#include <kqfoundation/base/IKQType.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::system {

class IKQRunLoop : public IKQType {
public:
    using IKQType::IKQType;

    // Makes the innermost Run on this loop return; when the loop is not
    // running, its next Run returns at once.
    virtual void Stop() = 0;
    // Wakes the loop so that it looks at its timers again.
    virtual void WakeUp() = 0;
    // Queues `runnable` on this loop (KQNullPtr when null). With `wait`, the
    // caller blocks until it has run; on the loop's own thread it then runs at
    // once, before Schedule returns. KQIllegalState "Run loop has ended" when
    // the loop's thread is gone, so the runnable would never run.
    virtual void Schedule(thread::IKQRunnable* runnable, bool wait) = 0;

    // Runs the loop on its own thread until Stop (KQIllegalState "Run loop of
    // another thread" elsewhere).
    virtual void Run() = 0;
    // The same for at most `seconds`; true when stopped, false when the time ran out.
    virtual bool RunFor(double seconds) = 0;

    // The calling thread's loop, made on first use (lent: the thread keeps it).
    static IKQRunLoop* Current();
    // The main thread's loop; any thread may ask for it.
    static IKQRunLoop* Main();
    // Schedule on the main thread's loop.
    static void RunOnMainThread(thread::IKQRunnable* runnable, bool wait);
    // Runs the main thread's loop until QuitGUILoop; only on the main thread.
    static void RunGUILoop();
    // From any thread: queues a stop of the main loop without waiting.
    static void QuitGUILoop();
};

}
