#pragma once
// A replaced agent retires. When the agent's own program file is replaced or
// removed (an update of the product), the running agent closes its request
// gate (new calls are turned away with a clear failure), releases the polls
// that wait for events, lets the calls in progress finish and then quits
// its main loop as at an idle check. The next call of a client starts the
// program now installed.
//
// Made and driven on the main thread; the watch reports from a thread of its
// own and hands over to the main loop.

#include <memory>
#include <string>

#include <kqfoundation/system/IKQTimer.h>
#include <talvo_kta/RequestGate.h>

namespace talvo_kta {

namespace platform {
class ExecutableWatch;
}

class Retirement final : public IKQType {
public:
    // Calls in progress get this long to finish before the agent quits anyway.
    static constexpr double kDrainLimitSeconds = 120.0;
    static constexpr double kDrainCheckSeconds = 0.05;

    Retirement(RequestGate& gate, IKQString* executable);
    ~Retirement() override;

    // Starts watching the program file (null when the system refuses; the
    // idle check's comparison still notices then).
    void StartWatching();
    void StopWatching();
    // Compares the program file now and retires when it changed: for changes
    // no watch reports, such as a renamed install folder.
    void CheckNow();

private:
    void Begin(const std::string& why);
    void DrainCheck(kqfoundation::system::IKQTimer* timer);

    RequestGate& m_gate;
    std::string m_executable;
    std::unique_ptr<platform::ExecutableWatch> m_watch;
    bool m_retiring = false;
    double m_drainDeadline = 0;
    Ref<kqfoundation::system::IKQTimer> m_drainTimer;
};

}
