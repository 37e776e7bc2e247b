#include <talvo_kta/RequestGate.h>

namespace talvo_kta {

RequestGate::Pass::Pass(RequestGate& gate, WhenClosed whenClosed)
    : m_gate(gate)
{
    // Counted before the gate is looked at: whoever closes it and then waits
    // for the count to reach zero either sees this call or is seen by it.
    ++m_gate.m_inProgress;
    if (whenClosed == WhenClosed::Refuse && m_gate.IsClosed()) {
        --m_gate.m_inProgress;
        kqfoundation::base::KQIllegalState::Throw("The agent is quitting (%@): call again to reach the next one", m_gate.Reason());
    }
}

RequestGate::Pass::~Pass()
{
    --m_gate.m_inProgress;
}

void RequestGate::Close(IKQString* reason)
{
    {
        std::lock_guard lock(m_reasonLock);
        if (!m_reason)
            m_reason = AdoptRef(reason->Copy());
    }
    m_closed = true;
}

IKQString* RequestGate::Reason()
{
    std::lock_guard lock(m_reasonLock);
    return m_reason ? Ref<IKQString>(m_reason).AutoRelease() : nullptr;
}

}
