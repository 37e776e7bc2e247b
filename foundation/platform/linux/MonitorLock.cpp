/*
 * MonitorLock as an error-checking pthread mutex and a condition variable on the monotonic clock,
 * both built in place in the object's own storage. Initialize must succeed before Lock, Unlock,
 * Wait, WaitFor or NotifyAll, and the destructor tears both down only after a completed
 * Initialize. Wait and WaitFor return success for wakeups, interruptions and, for WaitFor,
 * time-outs alike, so callers recheck their condition under the lock. When a thread-race detector
 * is built in, Recycle destroys and rebuilds both objects; otherwise it does nothing.
 */
#include "../MonitorLock.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <cmath>
#include <new>

#if defined(__SANITIZE_THREAD__)
// Set by GCC's sanitizer macro, or by Clang's feature test below.
#define KQ_RACE_DETECTOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KQ_RACE_DETECTOR 1
#endif
#endif

namespace kqfoundation::platform {

namespace {

// Relative waits longer than this are clamped: roughly thirty years.
constexpr double kLongestWait = 1e9;

pthread_mutex_t* AsMutex(void* storage)
{
    // The storage holds an object placement-constructed by Initialize; std::launder yields a
    // pointer that may be used to reach it.
    return std::launder(static_cast<pthread_mutex_t*>(storage));
}

pthread_cond_t* AsCondition(void* storage)
{
    return std::launder(static_cast<pthread_cond_t*>(storage));
}

}

MonitorLock::~MonitorLock()
{
    if (!m_initialized)
        return;
    pthread_cond_destroy(AsCondition(ConditionStorage()));
    pthread_mutex_destroy(AsMutex(MutexStorage()));
}

SysStatus MonitorLock::Initialize()
{
    // The raw storage must fit each object, with alignment of at most 16 bytes.
    static_assert(sizeof(pthread_mutex_t) <= kMutexBytes && alignof(pthread_mutex_t) <= 16);
    static_assert(sizeof(pthread_cond_t) <= kConditionBytes && alignof(pthread_cond_t) <= 16);

    pthread_mutexattr_t mutexAttributes;
    if (int error = pthread_mutexattr_init(&mutexAttributes))
        return SysStatus::Fail(error, "pthread_mutexattr_init");
    // With an error-checking mutex, a second lock by its owner returns EDEADLK instead of
    // deadlocking, which Lock reports through `alreadyOwned`.
    int error = pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_ERRORCHECK);
    if (error) {
        pthread_mutexattr_destroy(&mutexAttributes);
        return SysStatus::Fail(error, "pthread_mutexattr_settype");
    }
    auto* mutex = new (MutexStorage()) pthread_mutex_t;
    error = pthread_mutex_init(mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    if (error)
        return SysStatus::Fail(error, "pthread_mutex_init");

    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    // The condition's clock must be the one WaitFor reads for its deadline; on the monotonic
    // clock, changes to the wall clock do not shift waits.
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    auto* condition = new (ConditionStorage()) pthread_cond_t;
    error = pthread_cond_init(condition, &conditionAttributes);
    pthread_condattr_destroy(&conditionAttributes);
    if (error) {
        pthread_mutex_destroy(mutex);
        return SysStatus::Fail(error, "pthread_cond_init");
    }
    m_initialized = true;
    return SysStatus::Ok();
}

SysStatus MonitorLock::Recycle()
{
#ifdef KQ_RACE_DETECTOR
    if (m_initialized) {
        pthread_cond_destroy(AsCondition(ConditionStorage()));
        pthread_mutex_destroy(AsMutex(MutexStorage()));
        m_initialized = false;
    }
    return Initialize();
#else
    return SysStatus::Ok();
#endif
}

SysStatus MonitorLock::Lock(bool& alreadyOwned)
{
    int error = pthread_mutex_lock(AsMutex(MutexStorage()));
    // When true, the mutex was not locked again: there is no count, so one Unlock releases it.
    alreadyOwned = error == EDEADLK;
    if (error && !alreadyOwned)
        return SysStatus::Fail(error, "pthread_mutex_lock");
    return SysStatus::Ok();
}

SysStatus MonitorLock::Unlock()
{
    if (int error = pthread_mutex_unlock(AsMutex(MutexStorage())))
        return SysStatus::Fail(error, "pthread_mutex_unlock");
    return SysStatus::Ok();
}

SysStatus MonitorLock::Wait()
{
    int error = pthread_cond_wait(AsCondition(ConditionStorage()), AsMutex(MutexStorage()));
    if (error && error != EINTR)
        return SysStatus::Fail(error, "pthread_cond_wait");
    return SysStatus::Ok();
}

SysStatus MonitorLock::WaitFor(double seconds)
{
    // Negative, zero and NaN become 0, since NaN fails the comparison; the clamp below also keeps
    // the cast to time_t in range for infinite waits.
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > kLongestWait)
        seconds = kLongestWait;
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // At 100 s and 600000000 ns on the clock, a wait of 2.75 gives 102 s and 1350000000 ns,
    // carried to 103 s and 350000000 ns.
    double whole = std::floor(seconds);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int error = pthread_cond_timedwait(AsCondition(ConditionStorage()), AsMutex(MutexStorage()), &deadline);
    // A time-out returns success like a wakeup; callers tell them apart by rechecking their
    // condition or clock.
    if (error && error != EINTR && error != ETIMEDOUT)
        return SysStatus::Fail(error, "pthread_cond_timedwait");
    return SysStatus::Ok();
}

void MonitorLock::NotifyAll()
{
    pthread_cond_broadcast(AsCondition(ConditionStorage()));
}

}
