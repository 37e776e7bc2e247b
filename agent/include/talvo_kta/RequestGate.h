#pragma once
// Counts the calls in progress on the agent's pipes and, once closed, turns
// new ones away: an agent about to quit finishes what it has started and
// takes on nothing new. Safe to use from every host thread.

#include <atomic>
#include <mutex>

#include <talvo_kta/Foundation.h>

namespace talvo_kta {

class RequestGate {
public:
    // One call, counted from construction to destruction. When the gate is
    // closed it throws KQIllegalState "The agent is quitting (%@): call again
    // to reach the next one" instead, unless the call may pass anyway.
    class Pass {
    public:
        enum class WhenClosed { Refuse, Admit };
        Pass(RequestGate& gate, WhenClosed whenClosed);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        RequestGate& m_gate;
    };

    // Closes the gate; the first reason given is kept.
    void Close(IKQString* reason);
    bool IsClosed() const { return m_closed.load(); }
    // Why the gate was closed (autoreleased), or null while it is open.
    IKQString* Reason();
    // Calls between their pass and its end.
    int InProgress() const { return m_inProgress.load(); }

private:
    std::atomic<int> m_inProgress { 0 };
    std::atomic<bool> m_closed { false };
    std::mutex m_reasonLock;
    Ref<IKQString> m_reason;
};

}
