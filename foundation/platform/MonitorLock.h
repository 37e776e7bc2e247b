#pragma once
// The lock and condition of one monitor record: an error-checking mutex (a
// second lock by the owner is reported, not a deadlock) and a condition that
// times its waits on the monotonic clock.

#include <cstddef>

#include "SysResult.h"

namespace kqfoundation::platform {

class MonitorLock {
public:
    MonitorLock() = default;
    ~MonitorLock();
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    // Must succeed before any other call ("pthread_mutexattr_settype",
    // "pthread_mutex_init", "pthread_cond_init").
    SysStatus Initialize();

    // Called when the record passes to another key while nobody holds or
    // waits on it. Under a race detector the lock is made afresh, so that
    // lock orders of different keys that once shared it are not mixed up;
    // elsewhere it costs nothing.
    SysStatus Recycle();

    // A lock by the current owner reports success with `alreadyOwned` set.
    SysStatus Lock(bool& alreadyOwned);
    SysStatus Unlock();
    // Interruptions are not errors; neither is a timed wait that times out.
    SysStatus Wait();
    SysStatus WaitFor(double seconds);
    void NotifyAll();

private:
    static constexpr std::size_t kMutexBytes = 48;
    static constexpr std::size_t kConditionBytes = 56;

    void* MutexStorage() { return m_mutex; }
    void* ConditionStorage() { return m_condition; }

    alignas(16) unsigned char m_mutex[kMutexBytes];
    alignas(16) unsigned char m_condition[kConditionBytes];
    bool m_initialized = false;
};

}
