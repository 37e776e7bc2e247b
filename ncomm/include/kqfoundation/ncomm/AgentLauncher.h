#pragma once
// The channel factory that starts the agent when nobody answers on its pipe
// (made by INCChannelFactory::AgentLauncher).

#include <atomic>

#include <kqfoundation/ncomm/INCChannelFactory.h>

namespace kqfoundation::ncomm {

class AgentLauncher final : public INCChannelFactory {
public:
    // The first pause after a start, how long pauses stay that short (an
    // agent usually listens within tens of milliseconds), how each pause
    // grows after that, the longest pause, and the least time between two
    // starts. A failed connect costs microseconds; a late one costs the
    // caller up to a pause.
    static constexpr double kFirstPause = 0.001;
    static constexpr double kShortPausesFor = 0.1;
    static constexpr double kPauseGrowth = 1.25;
    static constexpr double kLongestPause = 0.05;
    static constexpr double kRestartSpacing = 0.5;

    AgentLauncher(data::IKQString* executable, data::IKQList* arguments, INCChannelFactory* factory, double timeout,
        data::IKQString* instanceLock);
    io::IKQChannel* Connect() override;
    void Cancel() override;

private:
    io::IKQChannel* TryConnect();
    bool MayStartAgain();
    // Sleeps unless cancelled first; KQAbort when cancelled.
    void Pause(double seconds);
    void ThrowIfCancelled();

    Ref<data::IKQString> m_executable;
    Ref<data::IKQList> m_arguments;
    Ref<INCChannelFactory> m_factory;
    double m_timeout;
    Ref<data::IKQString> m_instanceLock;
    std::atomic<bool> m_cancelled { false };
    // The monitor pauses wait on: not `this`, which a connecting caller holds.
    char m_wakeKey = 0;
};

}
