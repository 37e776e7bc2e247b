#pragma once
// A scope that holds the monitor of an address:
//
//   {
//       thread::KQSynchronized sync(this);
//       while (!m_ready)
//           sync.Wait();
//   }
//
// Failures inside the monitor operations are fatal (they mean a broken lock).

#include <kqfoundation/thread/IKQMonitor.h>

namespace kqfoundation::thread {

class KQSynchronized {
public:
    explicit KQSynchronized(const void* key);
    ~KQSynchronized();
    KQSynchronized(const KQSynchronized&) = delete;
    KQSynchronized& operator=(const KQSynchronized&) = delete;

    void Wait();
    // Waits at most `seconds`; a time-out is not an error.
    void WaitFor(double seconds);
    void NotifyAll();

private:
    IKQMonitor* m_monitor;
};

}
