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
