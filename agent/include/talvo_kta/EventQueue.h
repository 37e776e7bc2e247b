#pragma once
// One session's queue of events. The interface is not synchronised: the
// queue manager guards the table of queues, and each queue's events and
// waiting polls with the queue's own lock (EventQueueImpl::Lock).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <kqfoundation/ncomm/INCHost.h>
#include <talvo_kta/IEvent.h>

namespace talvo_kta {

class EventQueueImpl;

// A "merx.dispatchevent" whose event found pollers behind: its call is
// parked and answered once each of their queues has been taken by a poll,
// or when its time is up, whichever comes first (exactly once).
class PushedBackDispatch {
public:
    using Call = kqfoundation::ncomm::INCHost::IRequest;
    using Clock = std::chrono::steady_clock;

    // One more queue to wait for (on the dispatching thread, before Arm).
    void WaitFor(EventQueueImpl* queue);
    // The call and its answer; then the dispatch's own share is let go:
    // true when every queue has already caught up (answer it now).
    bool Arm(Call* call, kqfoundation::ncomm::INCHost::PreparedAnswer answer, Clock::time_point deadline);
    // A queue it waited for was taken by a poll: true for the last one.
    bool CaughtUp() { return m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // Sends the answer unless it went already: true when this call sent it.
    bool Answer();
    bool Answered() const { return m_answered.load(std::memory_order_acquire); }
    Clock::time_point Deadline() const { return m_deadline; }
    // The queues it waited for (set before Arm, read-only after).
    const std::vector<Ref<EventQueueImpl>>& Queues() const { return m_queues; }

private:
    // The queues not yet caught up, plus one for the dispatch until armed.
    std::atomic<int> m_pending { 1 };
    std::atomic<bool> m_answered { false };
    std::vector<Ref<EventQueueImpl>> m_queues;
    Ref<Call> m_call;
    kqfoundation::ncomm::INCHost::PreparedAnswer m_answer;
    Clock::time_point m_deadline;
};

class IEventQueue : public IKQType {
public:
    using IKQType::IKQType;
    virtual void UpdateUsage(uint64_t now) = 0;
    virtual IKQString* GetName() = 0;
    virtual IKQString* GetAppId() = 0;
    virtual void SetAppId(IKQString* appId) = 0;
    virtual bool IsEmpty() = 0;
    // True when more than the stale time has passed since the last use.
    virtual bool IsStale(uint64_t now) = 0;
    virtual void Add(IEvent* event) = 0;
    // The events in the order added (immutable, autoreleased); the queue is left empty.
    virtual IKQList* Drain() = 0;
    // Events waiting, and the clock time of the last poll that found none.
    virtual int32_t Count() = 0;
    virtual uint64_t LastUse() = 0;
    // This queue with its lock and parked polls, when it has them: asked for
    // every queue on every event, so not a dynamic_cast.
    virtual EventQueueImpl* Impl() { return nullptr; }

    // Autoreleased.
    static IEventQueue* Queue(IKQString* name, int staleSeconds);
};

class EventQueueImpl final : public IEventQueue {
public:
    EventQueueImpl(IKQString* name, int staleSeconds);
    EventQueueImpl* Impl() override { return this; }
    void UpdateUsage(uint64_t now) override;
    IKQString* GetName() override { return m_name.Get(); }
    IKQString* GetAppId() override { return m_appId.Get(); }
    void SetAppId(IKQString* appId) override;
    bool IsEmpty() override;
    bool IsStale(uint64_t now) override;
    void Add(IEvent* event) override;
    IKQList* Drain() override;
    int32_t Count() override { return m_events->Count(); }
    uint64_t LastUse() override { return m_lastUse; }

    using Clock = std::chrono::steady_clock;
    using Call = kqfoundation::ncomm::INCHost::IRequest;

    // Guards the events and the waiting polls; taken after the table's monitor.
    std::mutex& Lock() { return m_lock; }
    // Signalled for polls that wait on their thread: an event came, or all
    // polls are released.
    std::condition_variable& Changed() { return m_changed; }
    // Polls that wait on their thread.
    void AddBlockedPoll() { ++m_blockedPolls; }
    void RemoveBlockedPoll() { --m_blockedPolls; }
    bool HasBlockedPolls() const { return m_blockedPolls > 0; }
    // Parked polls, answered by whoever takes them, in the order they came.
    void Park(Call* call, Clock::time_point deadline);
    bool HasParked() const { return !m_parked.empty(); }
    // The longest-parked poll (null when none), its hold ended.
    Ref<Call> TakeParked();
    // The parked polls whose deadline has passed (all with `everyOne`), in
    // the order they came.
    std::deque<Ref<Call>> TakeExpired(Clock::time_point now, bool everyOne);

    // The session's poller is behind its senders: a poll found several
    // events waiting, and no hold since has gathered only one. Its parked poll is then held for a moment after an event
    // comes, so that one answer carries what arrives meanwhile.
    bool IsBehind() const { return m_behind; }
    void SetBehind(bool behind) { m_behind = behind; }
    // Dispatches waiting for this queue's poller (see PushedBackDispatch).
    // A queue paces its senders while its poller comes back for what waits;
    // one that let a pushed-back dispatch run out of time does not, until
    // its poller polls again, so a session that stopped polling costs its
    // senders one such wait, not one per event.
    bool Paces() const { return m_paces; }
    void SetPaces(bool paces) { m_paces = paces; }
    void AddPushedBack(std::shared_ptr<PushedBackDispatch> dispatch) { m_pushedBack.push_back(std::move(dispatch)); }
    // Its poller took what waited: the dispatches waiting for it, moved to `out`.
    void TakePushedBack(std::vector<std::shared_ptr<PushedBackDispatch>>& out);
    // Forgets `dispatch` (its time is up): true when it still waited here.
    bool DropPushedBack(const PushedBackDispatch* dispatch);

    // Holds the longest-parked poll until `until`; true when its hold
    // begins now (it was not held).
    bool HoldParked(Clock::time_point until);
    // The longest-parked poll is held and its hold has ended by `now`.
    bool HoldEnded(Clock::time_point now) const;

private:
    struct ParkedPoll {
        Ref<Call> call;
        Clock::time_point deadline;
        // Answered by then at the latest, once held (the epoch: not held).
        Clock::time_point heldUntil {};
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_blockedPolls = 0;
    bool m_behind = false;
    bool m_paces = true;
    std::deque<ParkedPoll> m_parked;
    std::vector<std::shared_ptr<PushedBackDispatch>> m_pushedBack;
    Ref<IKQMutableList> m_events;
    Ref<IKQString> m_name;
    Ref<IKQString> m_appId;
    uint64_t m_lastUse = 0;
    double m_staleAfter;
};

}
