#pragma once
// A thread sleeps until another signals it. A signal given while nobody
// sleeps is kept for the next wait, and several count as one. Waiting
// neither spins nor yields: the sleeper costs nothing until it is signalled.

namespace kqfoundation::net {

class WakeSignal {
public:
    WakeSignal();  // "eventfd"
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Never throws.
    void Signal();
    // Returns once signalled since the last return. Never throws.
    void Await();

private:
    int m_fd = -1;
};

}
