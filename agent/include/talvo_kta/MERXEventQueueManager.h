#pragma once
// Keeps one queue per client session: dispatched events go into every live
// queue, "merx.waitforevent" long-polls its own, and queues whose owner has
// stopped polling are dropped when an event is next offered to them. The
// monitor of the queue map guards the table, the queues' sessions and usage,
// and the order in which events enter the queues (held only while they do:
// every queue sees concurrent dispatches in the same order); each queue's
// own lock guards its events and waiting polls, so a poll waits on its queue
// alone and an event wakes only the polls of the queues it enters. A poll
// that waits on a connection of the messaging host is answered by the
// dispatching thread itself, with the event serialized once for all of them:
// such a poll is parked (its worker goes back to its connection), and the
// thread that brings an event, the expiry thread when its time is up, or the
// release of all polls sends its answer; no thread waits for it.
// A "merx.dispatchevent" whose event must wait in queues whose pollers are
// away with events already waiting is answered once those pollers have come
// back for them, or after kPushBackLimit at most: senders slow to the pace of
// their listeners instead of building a backlog (see PushedBackDispatch).
// A session whose poller is behind its senders (a poll found several events
// waiting) has its parked poll held for a moment after an event comes, or
// until a batch has gathered, so that under load one answer carries many
// events instead of each event costing a round trip; a poller that keeps up
// is answered at once, as before.
// The clock counts seconds since start-up in steps of 10, on the thread that
// made the manager (the agent's main thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <kqfoundation/thread/IKQThread.h>

#include <kqfoundation/system/IKQTimer.h>
#include <talvo_kta/EventQueue.h>

namespace talvo_kta {

class IMERXEventQueueManager : public IEventHandler {
public:
    using IEventHandler::IEventHandler;
    static constexpr int kPollTimeoutSeconds = 60;
    static constexpr double kClockStepSeconds = 10.0;

    // The session's events, waiting up to `timeoutSeconds` when it has none
    // (autoreleased). The first poll of a session makes its queue.
    virtual IKQList* PollEvents(IKQString* queueName, int timeoutSeconds) = 0;
    // As PollEvents for a poll that arrived as `call`. When it would wait and
    // the call can be parked, it is parked instead (`parked` true, nothing
    // returned): its answer goes out later from the thread that brings an
    // event, at its time-out, or when polls are released.
    virtual IKQList* AwaitEvents(IKQString* queueName, int timeoutSeconds,
        kqfoundation::ncomm::INCHost::IRequest* call, bool& parked) = 0;
    // Adds an event to one session's queue; false when there is no live one.
    virtual IKQBool* PostEvent(IKQString* queueName, IEvent* event) = 0;
    // One map per session queue: "sessionid", "appid" (when known), "queued"
    // (events waiting) and "idleseconds" (clock seconds since its last empty
    // poll). Autoreleased.
    virtual IKQList* DescribeQueues() = 0;
    // Ends every poll that waits, and makes later polls answer at once with
    // what their queue holds: for an agent about to quit.
    virtual void ReleasePolls() = 0;

    // The process-wide manager, made on first use and never destroyed.
    static IMERXEventQueueManager* Instance();
    // A poll's answer for `events` ("merx.waitforevent"'s "status" and
    // "event"), the same whether its worker or a dispatching thread sends it.
    static void WritePollAnswer(IKQMutableMap* results, IKQList* events);

    // Brackets one "merx.dispatchevent" on its thread: the queues its event
    // has to wait in while their pollers are away with events already
    // waiting are noted, so that its answer can wait for those pollers.
    class PacedDispatch {
    public:
        explicit PacedDispatch(IMERXEventQueueManager* manager);
        ~PacedDispatch();
        PacedDispatch(const PacedDispatch&) = delete;
        PacedDispatch& operator=(const PacedDispatch&) = delete;
        // After the dispatch: parks `call` when pollers were behind, its
        // answer (`results`) going out once they have caught up or at most
        // kPushBackLimit later; false when it answers now, as ever.
        bool ParkIfBehind(kqfoundation::ncomm::INCHost::IRequest* call, IKQMap* results);
        // The record the queues keep while the dispatch waits for them.
        const std::shared_ptr<PushedBackDispatch>& Dispatch();

    private:
        IMERXEventQueueManager* m_manager;
        std::shared_ptr<PushedBackDispatch> m_dispatch;
        PacedDispatch* m_outer;
    };

protected:
    // Parks `call`, armed with `answer`, until `dispatch`'s queues caught up.
    virtual bool ParkPushedBack(const std::shared_ptr<PushedBackDispatch>& dispatch,
        kqfoundation::ncomm::INCHost::IRequest* call, IKQMap* results)
        = 0;
    // Lets `dispatch` go from the queues it waits in, unanswered (it was not parked).
    virtual void Forget(const std::shared_ptr<PushedBackDispatch>& dispatch) = 0;
};

class MERXEventQueueManager : public IMERXEventQueueManager {
public:
    MERXEventQueueManager();
    ~MERXEventQueueManager() override;

    IKQList* GetEventTypes() override { return m_eventTypes.Get(); }
    void HandleEvent(IEvent* event) override;
    IKQList* PollEvents(IKQString* queueName, int timeoutSeconds) override;
    IKQList* AwaitEvents(IKQString* queueName, int timeoutSeconds, kqfoundation::ncomm::INCHost::IRequest* call,
        bool& parked) override;
    IKQBool* PostEvent(IKQString* queueName, IEvent* event) override;
    IKQList* DescribeQueues() override;
    void ReleasePolls() override;

    virtual IKQBool* AddEventToQueue(IEvent* event, IEventQueue* queue);
    virtual void InitializeSenderQueue(IEvent* event);
    virtual IKQBool* RemoveIfStale(IEventQueue* queue);
    virtual void BroadcastEvent(IEvent* event);

    // How long a held poll waits for more events, and how many make it go
    // at once.
    static constexpr std::chrono::microseconds kHoldForMore { 500 };
    static constexpr int32_t kHeldBatch = 64;
    // How many events a poll must find waiting for its poller to count as
    // behind.
    static constexpr int32_t kBehindFromWaiting = 2;
    // How many events must already wait in a queue whose poller is away for
    // a dispatch to wait for it, and how long a dispatch waits at most.
    // Sixteen batches: a poller that a busy machine left without a processor
    // for a few milliseconds is not one that cannot keep up, and pacing its
    // senders then only slows everybody (measured with floods to four
    // listeners); one that falls this far behind is.
    static constexpr int32_t kPushBackFrom = 16 * kHeldBatch;
    static constexpr std::chrono::milliseconds kPushBackLimit { 20 };

    // How long a pushed-back dispatch waits at most (kPushBackLimit unless set).
    void SetPushBackLimit(std::chrono::microseconds limit) { m_pushBackLimit = limit.count(); }

    // How long a held poll waits for more events (kHoldForMore unless set).
    void SetHoldForMore(std::chrono::microseconds hold) { m_holdForMore = hold.count(); }

    void StartTimer();
    void TimerFunction(kqfoundation::system::IKQTimer* timer);
    uint64_t Now() const { return m_now.load(); }

protected:
    bool ParkPushedBack(const std::shared_ptr<PushedBackDispatch>& dispatch,
        kqfoundation::ncomm::INCHost::IRequest* call, IKQMap* results) override;
    void Forget(const std::shared_ptr<PushedBackDispatch>& dispatch) override;

    // The table of queues; its monitor is the one described above.
    IKQMutableMap* Queues() const { return m_queues.Get(); }

    // A parked poll taken for answering, with the events its answer carries
    // (null: the event in hand alone).
    struct Claim {
        Ref<EventQueueImpl::Call> call;
        Ref<IKQList> events;
    };

    // Answers to parked polls held back while the table's monitor is held
    // by a handler that makes them one by one (the bridge), sent once it
    // has let go of the monitor and of what it made on the way.
    class DeferredAnswers {
    public:
        DeferredAnswers() = default;
        // Sends what is left (an exception cut the handler short).
        ~DeferredAnswers();
        DeferredAnswers(const DeferredAnswers&) = delete;
        DeferredAnswers& operator=(const DeferredAnswers&) = delete;
        // Outside every lock.
        void Send();

        // Under the table's monitor, for its lifetime: answers wait in `answers`.
        class Scope {
        public:
            Scope(MERXEventQueueManager& manager, DeferredAnswers& answers);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            MERXEventQueueManager& m_manager;
        };

    private:
        friend class MERXEventQueueManager;
        std::vector<Claim> m_answers;
    };

private:
    // Parked polls a dispatcher took, answered once the table's monitor is left.
    using Claims = std::vector<Claim>;
    struct HeldQueue {
        EventQueueImpl::Clock::time_point until;
        Ref<EventQueueImpl> queue;
    };

    // Under the table's monitor: the event into the queue, or to its parked
    // poll (into `claims`, or answered at once without them).
    IKQBool* Offer(IEvent* event, IEventQueue* queue, Claims* claims);
    void BroadcastTo(IEvent* event, Claims* claims);
    // Sends each claim its answer, serialized once per distinct list of
    // events (`event` alone for claims without a list).
    static void Answer(IEvent* event, const Claims& claims);
    // Answers the parked polls whose time is up (all with `everyOne`).
    void ExpireParkedPolls(bool everyOne);
    // Answers the held polls of `queues` whose hold has ended.
    void AnswerHeldPolls(const std::vector<Ref<EventQueueImpl>>& queues);
    void NoteParked();
    // Answers the pushed-back dispatches whose time is up (all with
    // `everyOne`); the queues that kept them waiting stop pacing.
    void EndPushBacks(bool everyOne);
    // A poll of `queue` is held until `until`: the expiry thread answers it
    // then. Holds end in the order they began, as long as the hold time
    // stays the same.
    void NoteHeld(EventQueueImpl* queue, EventQueueImpl::Clock::time_point until);
    void ExpiryLoop();

    // The expiry thread; it sleeps while no poll is parked.
    Ref<kqfoundation::thread::IKQThread> m_expiry;
    std::mutex m_expiryLock;
    std::condition_variable m_expiryWake;
    bool m_stopping = false; // Guarded by m_expiryLock.
    // Queues with a held poll, by the end of the hold (guarded by m_expiryLock).
    std::deque<HeldQueue> m_held;
    // Parked dispatches in the order their time ends (guarded by m_expiryLock).
    std::deque<std::shared_ptr<PushedBackDispatch>> m_pushedBack;
    std::atomic<long> m_parkedPolls { 0 };
    // The expiry thread sleeps without a time limit (set under m_expiryLock).
    std::atomic<bool> m_expiryIdle { false };
    DeferredAnswers* m_deferred = nullptr; // Guarded by the table's monitor.

    Ref<IKQList> m_eventTypes;
    Ref<IKQMutableMap> m_queues;
    std::atomic<uint64_t> m_now { 0 };
    std::atomic<int64_t> m_holdForMore { kHoldForMore.count() }; // Microseconds.
    std::atomic<int64_t> m_pushBackLimit { std::chrono::microseconds(kPushBackLimit).count() }; // Microseconds.
    std::atomic<bool> m_pollsReleased { false };
    Ref<kqfoundation::system::IKQTimer> m_timer;
};

}
