#pragma once
// The library's own run loop: a min-heap of timers ordered by fire time (ties
// in the order they were added), a wake-up event other threads raise, and a
// wait whose time-out is the distance to the earliest timer. Timers fire on
// the loop's thread with no lock held, so they may schedule, dispose and
// stop freely.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/system/IKQTimer.h>
#include <kqfoundation/thread/IKQWaitableRunnable.h>

#include "../../platform/WakeupEvent.h"

namespace kqfoundation::system {

class PosixRunLoop;

class PosixTimer final : public IKQTimer {
public:
    using Clock = std::chrono::steady_clock;

    PosixTimer(double interval, base::IKQInvocation<IKQTimer>* invocation, bool repeats);

    bool IsValid() const override { return m_loop != nullptr; }
    void Dispose() override;
    double Interval() const override { return m_interval; }
    void Fire() override;

private:
    friend class PosixRunLoop;

    Ref<base::IKQInvocation<IKQTimer>> m_invocation;
    double m_interval;
    // The loop holding the timer; null once it is no longer scheduled.
    PosixRunLoop* m_loop = nullptr;
    // The waiter of a cross-thread Schedule, released if the loop ends first.
    Ref<thread::WaitableRunnable> m_waiter;
};

class PosixRunLoop final : public IKQRunLoop {
public:
    using Clock = PosixTimer::Clock;
    struct MainTag { };

    PosixRunLoop();
    PosixRunLoop(base::immortal_t tag, MainTag);
    ~PosixRunLoop() override;

    void Stop() override;
    void WakeUp() override;
    void Schedule(thread::IKQRunnable* runnable, bool wait) override;
    void Run() override;
    bool RunFor(double seconds) override;

    // The calling thread's loop, kept in its thread-local map.
    static PosixRunLoop* Current();
    static PosixRunLoop* Main();
    // The thread-local map's key of the loop.
    static data::IKQString* ThreadLocalKey();

    // Called when the owning thread has ended: pending work is dropped (its
    // waiters released) and later scheduling fails.
    void Retire();

    // Schedules a timer to fire `delay` seconds from now. False when retired.
    bool AddTimer(PosixTimer* timer, double delay);
    void RemoveTimer(PosixTimer* timer);

private:
    struct Entry {
        Clock::time_point when;
        uint64_t sequence;
        PosixTimer* timer; // Retained while in the heap.
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
        }
    };

    bool IsOwnerThread() const;
    void CheckOwnerThread() const;
    // Runs until stopped (true) or, with a deadline, until it passes (false).
    bool RunUntil(const Clock::time_point* deadline);
    void FireDueTimers();
    void PushWithLock(PosixTimer* timer, Clock::time_point when);

    const bool m_isMain;
    const long m_ownerThreadId;
    platform::WakeupEvent m_wakeup;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_heap;
    uint64_t m_nextSequence = 0;
    bool m_stopRequested = false;
    bool m_retired = false;
};

}
