#pragma once
// One session's queue of events. The interface is not synchronised: the
// queue manager guards the table of queues, and each queue's events and
// waiting polls with the queue's own lock (EventQueueImpl::Lock).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include <kqfoundation/ncomm/INCHost.h>
#include <talvo_kta/IEvent.h>

namespace talvo_kta {

class EventQueueImpl;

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
    std::deque<ParkedPoll> m_parked;
    Ref<IKQMutableList> m_events;
    Ref<IKQString> m_name;
    Ref<IKQString> m_appId;
    uint64_t m_lastUse = 0;
    double m_staleAfter;
};

}
