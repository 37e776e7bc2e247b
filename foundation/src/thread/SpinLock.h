/*
 * Test-and-test-and-set spin lock. Lock retries the acquiring test_and_set, and while the flag
 * stays set it spins on a relaxed read and yields, so waiters do not keep writing the shared flag.
 * SpinLockScope holds the lock for its lifetime.
 */
#pragma once
// A lock for very short critical sections (a few pointer updates).

#include <atomic>
#include <thread>

namespace kqfoundation::thread::impl {

class SpinLock {
public:
    void Lock()
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
            while (m_flag.test(std::memory_order_relaxed))
                std::this_thread::yield();
        }
    }
    void Unlock() { m_flag.clear(std::memory_order_release); }

private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

class SpinLockScope {
public:
    explicit SpinLockScope(SpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~SpinLockScope() { m_lock.Unlock(); }
    SpinLockScope(const SpinLockScope&) = delete;
    SpinLockScope& operator=(const SpinLockScope&) = delete;

private:
    SpinLock& m_lock;
};

}
