/*
 * Holds one listener's MERX events and the calls tied to it. Dispatched events accumulate until
 * Drain hands them all over; polls that would wait are parked with a deadline, oldest first;
 * dispatches that wait for this listener are kept as pushed-back entries until the listener takes
 * them. IsStale compares the time since the last UpdateUsage with the stale limit. None of these
 * methods locks, and PushedBackDispatch::Answer lets only one caller send its answer.
 */
#include <talvo_kta/EventQueue.h>

#include <algorithm>

namespace talvo_kta {

using kqfoundation::util::KQLog;

IEventQueue* IEventQueue::Queue(IKQString* name, int staleSeconds)
{
    return KQAutoRelease<IEventQueue>(new EventQueueImpl(name, staleSeconds));
}

EventQueueImpl::EventQueueImpl(IKQString* name, int staleSeconds)
    : m_events(AdoptRef(IKQMutableList::Create(10)))
    , m_name(AdoptRef(name->Copy()))
    , m_appId(KQSTR(""))
    , m_staleAfter(staleSeconds)
{
}

namespace {

// The notes below name the queue in UTF-8, which costs a conversion and an
// allocation: made only when they will be written, since IsStale runs for
// every queue on every broadcast.
bool NotesWanted()
{
    return KQLog::Default()->IsEnabled(kqfoundation::util::IKQLog::INFO);
}

}

void EventQueueImpl::UpdateUsage(uint64_t now)
{
    if (NotesWanted())
        KQLog::Info("Updating EventQueue(%s) last usage to %lu", m_name->UTF8String(), static_cast<unsigned long>(now));
    m_lastUse = now;
}

void EventQueueImpl::SetAppId(IKQString* appId)
{
    m_appId = appId ? AdoptRef(appId->Copy()) : Ref<IKQString>();
}

bool EventQueueImpl::IsEmpty()
{
    return m_events->Count() == 0;
}

bool EventQueueImpl::IsStale(uint64_t now)
{
    uint64_t elapsed = now - m_lastUse;
    // With a limit of 300 and last use at 1000, now 1400 gives 400 elapsed: stale.
    bool stale = static_cast<double>(elapsed) > m_staleAfter;
    if (NotesWanted())
        KQLog::Info("EventQueue:%s, IsStale:%d, seconds elapsed since last use:%lu", m_name->UTF8String(),
            stale ? 1 : 0, static_cast<unsigned long>(elapsed));
    return stale;
}

void EventQueueImpl::Add(IEvent* event)
{
    m_events->Add(event);
}

void EventQueueImpl::Park(Call* call, Clock::time_point deadline)
{
    m_parked.push_back({ Ref<Call>(call), deadline });
}

Ref<EventQueueImpl::Call> EventQueueImpl::TakeParked()
{
    if (m_parked.empty())
        return Ref<Call>();
    Ref<Call> call = m_parked.front().call;
    m_parked.pop_front();
    return call;
}

// Only the oldest parked call can be held, and only once: a zero time point means not held, so
// false comes back when nothing is parked or the hold is already set.
bool EventQueueImpl::HoldParked(Clock::time_point until)
{
    if (m_parked.empty() || m_parked.front().heldUntil != Clock::time_point {})
        return false;
    m_parked.front().heldUntil = until;
    return true;
}

bool EventQueueImpl::HoldEnded(Clock::time_point now) const
{
    if (m_parked.empty())
        return false;
    Clock::time_point until = m_parked.front().heldUntil;
    return until != Clock::time_point {} && until <= now;
}

// everyOne takes every parked call regardless of deadline; the rest keep their order.
std::deque<Ref<EventQueueImpl::Call>> EventQueueImpl::TakeExpired(Clock::time_point now, bool everyOne)
{
    std::deque<Ref<Call>> expired;
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        if (everyOne || it->deadline <= now) {
            expired.push_back(it->call);
            it = m_parked.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

void EventQueueImpl::TakePushedBack(std::vector<std::shared_ptr<PushedBackDispatch>>& out)
{
    // Marked even when nothing is pushed back. An empty output takes the entries by swap;
    // otherwise they are appended after what it holds.
    m_paces = true;
    if (m_pushedBack.empty())
        return;
    if (out.empty()) {
        out.swap(m_pushedBack);
        return;
    }
    out.insert(out.end(), m_pushedBack.begin(), m_pushedBack.end());
    m_pushedBack.clear();
}

bool EventQueueImpl::DropPushedBack(const PushedBackDispatch* dispatch)
{
    // Matched by pointer; false when the dispatch was already taken or dropped.
    auto it = std::find_if(m_pushedBack.begin(), m_pushedBack.end(),
        [&](const std::shared_ptr<PushedBackDispatch>& waiting) { return waiting.get() == dispatch; });
    if (it == m_pushedBack.end())
        return false;
    m_pushedBack.erase(it);
    return true;
}

void PushedBackDispatch::WaitFor(EventQueueImpl* queue)
{
    // Counts one more queue this dispatch waits for.
    m_pending.fetch_add(1, std::memory_order_relaxed);
    m_queues.emplace_back(queue);
}

bool PushedBackDispatch::Arm(Call* call, kqfoundation::ncomm::INCHost::PreparedAnswer answer,
    Clock::time_point deadline)
{
    m_call = call;
    m_answer = std::move(answer);
    m_deadline = deadline;
    return CaughtUp();
}

bool PushedBackDispatch::Answer()
{
    // The exchange lets only the first caller send; later calls return false.
    if (m_answered.exchange(true, std::memory_order_acq_rel))
        return false;
    // A connection that has gone takes nothing with it: the event is in the queues.
    m_call->SendPrepared(m_answer);
    return true;
}

IKQList* EventQueueImpl::Drain()
{
    // The copy keeps arrival order; the queue is emptied in place.
    Ref<IKQList> events = AdoptRef(m_events->Copy());
    m_events->SetSize(0);
    return events.AutoRelease();
}

}
