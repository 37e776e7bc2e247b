#pragma once
// Monitors: a re-entrant lock with a condition on any address, like a
// language-level synchronized block. Records are pooled and keyed by the
// address; no allocation happens per object. Use KQSynchronized rather than
// these calls directly.

namespace kqfoundation::thread {

class IKQMonitor {
public:
    // Enters the monitor of `key` and returns it; a null key enters nothing
    // and returns null. Re-entrant on the same thread. Throws the POSIX error
    // of "pthread_mutex_lock" (and of the record's set-up).
    static IKQMonitor* Enter(const void* key);

    // Leaves one level of the monitor.
    void Dispose();
    // Release every level, wait for NotifyAll (or the time), enter again at
    // the same level. Only the owner may call them.
    void Wait();
    void WaitFor(double seconds);
    void NotifyAll();

protected:
    IKQMonitor() = default;
    ~IKQMonitor() = default;
    IKQMonitor(const IKQMonitor&) = delete;
    IKQMonitor& operator=(const IKQMonitor&) = delete;
};

}
