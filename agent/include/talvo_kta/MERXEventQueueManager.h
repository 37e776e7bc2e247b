#pragma once
// Keeps one queue per client session: dispatched events go into every live
// queue, "merx.waitforevent" long-polls its own, and queues whose owner has
// stopped polling are dropped when an event is next offered to them. All
// queue state is guarded by the monitor of the queue map. The clock counts
// seconds since start-up in steps of 10, on the thread that made the manager
// (the agent's main thread).

#include <atomic>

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
};

class MERXEventQueueManager : public IMERXEventQueueManager {
public:
    MERXEventQueueManager();
    ~MERXEventQueueManager() override;

    IKQList* GetEventTypes() override { return m_eventTypes.Get(); }
    void HandleEvent(IEvent* event) override;
    IKQList* PollEvents(IKQString* queueName, int timeoutSeconds) override;
    IKQBool* PostEvent(IKQString* queueName, IEvent* event) override;
    IKQList* DescribeQueues() override;
    void ReleasePolls() override;

    virtual IKQBool* AddEventToQueue(IEvent* event, IEventQueue* queue);
    virtual void InitializeSenderQueue(IEvent* event);
    virtual IKQBool* RemoveIfStale(IEventQueue* queue);
    virtual void BroadcastEvent(IEvent* event);

    void StartTimer();
    void TimerFunction(kqfoundation::system::IKQTimer* timer);
    uint64_t Now() const { return m_now.load(); }

protected:
    // The monitor of all queue state.
    IKQMutableMap* Queues() const { return m_queues.Get(); }

private:
    Ref<IKQList> m_eventTypes;
    Ref<IKQMutableMap> m_queues;
    std::atomic<uint64_t> m_now { 0 };
    bool m_pollsReleased = false; // Guarded by the queue map's monitor.
    Ref<kqfoundation::system::IKQTimer> m_timer;
};

}
