#pragma once
// What a run loop sleeps on: a wake-up signal any thread may raise, and a
// wait that ends when the signal is raised or the time-out passes.

#include <cstdint>

#include "SysResult.h"

namespace kqfoundation::platform {

class WakeupEvent {
public:
    WakeupEvent() = default;
    ~WakeupEvent();
    WakeupEvent(const WakeupEvent&) = delete;
    WakeupEvent& operator=(const WakeupEvent&) = delete;

    // Must succeed before Signal and Wait ("eventfd").
    SysStatus Open();
    // Safe from any thread; signals raised before a wait are not lost, and
    // several of them wake the waiter once.
    void Signal();
    // Waits at most `timeoutNanoseconds` (negative: without limit) and
    // consumes the signal. True when signalled; false on time-out or an
    // interruption (the caller recomputes its time-out and waits again).
    SysResult<bool> Wait(int64_t timeoutNanoseconds);

private:
    int m_descriptor = -1;
};

}
