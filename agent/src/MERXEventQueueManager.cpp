#include <talvo_kta/MERXEventQueueManager.h>

#include <kqfoundation/system/IKQRunLoop.h>
#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/PellumEventQueueManager.h>

namespace talvo_kta {

using kqfoundation::thread::KQSynchronized;
using kqfoundation::util::KQLog;

IMERXEventQueueManager* IMERXEventQueueManager::Instance()
{
    // Built once (on the main thread, Run makes the first call), never
    // destroyed; the application bridge answers the "pellum." events.
    static IMERXEventQueueManager* s_instance = new PellumEventQueueManager();
    return s_instance;
}

MERXEventQueueManager::MERXEventQueueManager()
    : m_queues(AdoptRef(IKQMutableMap::Create(10)))
{
    IKQMutableList* types = IKQMutableList::Create(1);
    types->Add(KQSTR("merx.handle_global_event"));
    m_eventTypes = AdoptRef<IKQList>(types);
    IEventHandlerRegistry::Instance()->RegisterHandler(this);
    StartTimer();
}

MERXEventQueueManager::~MERXEventQueueManager()
{
    if (m_timer)
        m_timer->Dispose();
    try {
        IEventHandlerRegistry::Instance()->UnregisterHandler(this);
    } catch (...) {
    }
}

void MERXEventQueueManager::StartTimer()
{
    m_timer = kqfoundation::system::IKQTimer::Timer(kClockStepSeconds,
        kqfoundation::base::MakeInvocation(this, &MERXEventQueueManager::TimerFunction), true);
}

void MERXEventQueueManager::TimerFunction(kqfoundation::system::IKQTimer*)
{
    m_now += static_cast<uint64_t>(kClockStepSeconds);
}

void MERXEventQueueManager::HandleEvent(IEvent* event)
{
    if (!event->GetType()->Equals(KQSTR("merx.handle_global_event")))
        return;
    KQSynchronized sync(m_queues.Get());
    InitializeSenderQueue(event);
    BroadcastEvent(event);
    sync.NotifyAll();
}

void MERXEventQueueManager::InitializeSenderQueue(IEvent* event)
{
    IKQMap* data = event->GetData();
    kqfoundation::base::KQAssert::CheckNotNull(data);
    auto* sessionId = dynamic_cast<IKQString*>(data->Get(KQSTR("sessionid")));
    if (!sessionId)
        return;
    auto* queue = dynamic_cast<IEventQueue*>(m_queues->Get(sessionId));
    if (!queue)
        return;
    IKQString* appId = queue->GetAppId();
    if (!appId || appId->IsEmpty())
        queue->SetAppId(dynamic_cast<IKQString*>(data->Get(KQSTR("appid"))));
}

void MERXEventQueueManager::BroadcastEvent(IEvent* event)
{
    // A snapshot of the queues: stale ones leave the map during the walk.
    Ref<IKQMap> queues = AdoptRef(m_queues->Copy());
    for (auto* it = queues->ValueIterator(); it->HasNext();)
        AddEventToQueue(event, dynamic_cast<IEventQueue*>(it->Next()));
}

IKQBool* MERXEventQueueManager::AddEventToQueue(IEvent* event, IEventQueue* queue)
{
    if (!queue)
        return IKQBool::False();
    if (queue->IsStale(m_now.load())) {
        RemoveIfStale(queue);
        return IKQBool::False();
    }
    queue->Add(event);
    return IKQBool::True();
}

IKQBool* MERXEventQueueManager::RemoveIfStale(IEventQueue* queue)
{
    if (!queue || !queue->IsStale(m_now.load()))
        return IKQBool::False();
    KQLog::Info("Removing stale queue: %@", queue->GetName());
    m_queues->Remove(queue->GetName());
    return IKQBool::True();
}

IKQBool* MERXEventQueueManager::PostEvent(IKQString* queueName, IEvent* event)
{
    kqfoundation::base::KQAssert::CheckNotNull(queueName);
    KQSynchronized sync(m_queues.Get());
    IKQBool* added = AddEventToQueue(event, dynamic_cast<IEventQueue*>(m_queues->Get(queueName)));
    sync.NotifyAll();
    return added;
}

IKQList* MERXEventQueueManager::PollEvents(IKQString* queueName, int timeoutSeconds)
{
    kqfoundation::base::KQAssert::CheckNotNull(queueName);
    KQSynchronized sync(m_queues.Get());
    Ref<IEventQueue> queue(dynamic_cast<IEventQueue*>(m_queues->Get(queueName)));
    if (!queue) {
        queue = IEventQueue::Queue(queueName, 2 * timeoutSeconds);
        m_queues->Set(queueName, queue);
    }
    if (queue->IsEmpty()) {
        queue->UpdateUsage(m_now.load());
        if (!m_pollsReleased)
            sync.WaitFor(timeoutSeconds);
    }
    return queue->Drain();
}

IKQList* MERXEventQueueManager::DescribeQueues()
{
    KQSynchronized sync(m_queues.Get());
    uint64_t now = m_now.load();
    IKQMutableList* descriptions = IKQMutableList::List(m_queues->Count());
    for (auto* it = m_queues->ValueIterator(); it->HasNext();) {
        auto* queue = dynamic_cast<IEventQueue*>(it->Next());
        if (!queue)
            continue;
        IKQMutableMap* description = IKQMutableMap::Map();
        description->Set(KQSTR("sessionid"), queue->GetName());
        if (IKQString* appId = queue->GetAppId(); appId && !appId->IsEmpty())
            description->Set(KQSTR("appid"), appId);
        description->Set(KQSTR("queued"), IKQNumber::Int(queue->Count()));
        uint64_t lastUse = queue->LastUse();
        description->Set(KQSTR("idleseconds"), IKQNumber::Long(static_cast<int64_t>(now > lastUse ? now - lastUse : 0)));
        descriptions->Add(description);
    }
    return descriptions;
}

void MERXEventQueueManager::ReleasePolls()
{
    KQSynchronized sync(m_queues.Get());
    m_pollsReleased = true;
    sync.NotifyAll();
}

}
