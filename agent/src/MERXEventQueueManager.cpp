#include <talvo_kta/MERXEventQueueManager.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/thread/Runnable.h>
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
    // Not retained by its runnable: the destructor ends and joins it.
    m_expiry = kqfoundation::thread::IKQThread::Spawn(
        kqfoundation::thread::MakeRunnable([this] { ExpiryLoop(); }), KQSTR("EventQueueExpiry"), 0, false);
}

MERXEventQueueManager::~MERXEventQueueManager()
{
    {
        std::lock_guard lock(m_expiryLock);
        m_stopping = true;
    }
    m_expiryWake.notify_all();
    if (m_expiry)
        m_expiry->Join();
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

namespace {

IKQList* OneEvent(IEvent* event)
{
    IKQMutableList* events = IKQMutableList::List(1);
    events->Add(event);
    return events;
}

// Lower bound of the expiry thread's rounds while polls are parked: a poll
// is answered at most this late after its time-out.
constexpr auto kExpiryRound = std::chrono::milliseconds(250);

// The "merx.dispatchevent" being dispatched on this thread, if any.
thread_local IMERXEventQueueManager::PacedDispatch* t_pacing = nullptr;

// The sender's own queue does not pace it: a listener that dispatches from
// its callback would wait for itself.
bool IsSenderQueue(IEvent* event, EventQueueImpl* queue)
{
    auto* sessionId = kqfoundation::data::ValueCast<IKQString>(event->GetData()->Get(KQSTR("sessionid")));
    return sessionId && sessionId->Equals(queue->GetName());
}

using PushedBackList = std::vector<std::shared_ptr<PushedBackDispatch>>;

// Answers the dispatches a poll let go, once the scope has left its locks
// (declared before them).
class CaughtUpOnExit {
public:
    CaughtUpOnExit() = default;
    ~CaughtUpOnExit()
    {
        if (m_dispatches.empty())
            return;
        try {
            for (const auto& dispatch : m_dispatches) {
                if (dispatch->CaughtUp())
                    dispatch->Answer();
            }
        } catch (const kqfoundation::base::IKQException& error) {
            error.Log(kqfoundation::util::IKQLog::ERROR);
        }
    }
    CaughtUpOnExit(const CaughtUpOnExit&) = delete;
    CaughtUpOnExit& operator=(const CaughtUpOnExit&) = delete;
    PushedBackList& List() { return m_dispatches; }

private:
    PushedBackList m_dispatches;
};

}

IMERXEventQueueManager::PacedDispatch::PacedDispatch(IMERXEventQueueManager* manager)
    : m_manager(manager)
    , m_outer(t_pacing)
{
    t_pacing = this;
}

IMERXEventQueueManager::PacedDispatch::~PacedDispatch()
{
    t_pacing = m_outer;
    // Cut short by an exception: the queues let it go.
    if (m_dispatch) {
        try {
            m_manager->Forget(m_dispatch);
        } catch (const kqfoundation::base::IKQException& error) {
            error.Log(kqfoundation::util::IKQLog::ERROR);
        }
    }
}

const std::shared_ptr<PushedBackDispatch>& IMERXEventQueueManager::PacedDispatch::Dispatch()
{
    // Made only for a dispatch that has to wait: most never do.
    if (!m_dispatch)
        m_dispatch = std::make_shared<PushedBackDispatch>();
    return m_dispatch;
}

bool IMERXEventQueueManager::PacedDispatch::ParkIfBehind(kqfoundation::ncomm::INCHost::IRequest* call, IKQMap* results)
{
    t_pacing = m_outer;
    if (!m_dispatch)
        return false;
    std::shared_ptr<PushedBackDispatch> dispatch = std::move(m_dispatch);
    return m_manager->ParkPushedBack(dispatch, call, results);
}

void MERXEventQueueManager::HandleEvent(IEvent* event)
{
    if (!event->GetType()->Equals(KQSTR("merx.handle_global_event")))
        return;
    Claims claims;
    {
        KQSynchronized sync(m_queues.Get());
        InitializeSenderQueue(event);
        BroadcastTo(event, &claims);
    }
    if (!claims.empty())
        Answer(event, claims);
}

void MERXEventQueueManager::InitializeSenderQueue(IEvent* event)
{
    IKQMap* data = event->GetData();
    kqfoundation::base::KQAssert::CheckNotNull(data);
    auto* sessionId = dynamic_cast<IKQString*>(data->Get(KQSTR("sessionid")));
    if (!sessionId)
        return;
    auto* queue = static_cast<IEventQueue*>(m_queues->Get(sessionId));
    if (!queue)
        return;
    IKQString* appId = queue->GetAppId();
    if (!appId || appId->IsEmpty())
        queue->SetAppId(dynamic_cast<IKQString*>(data->Get(KQSTR("appid"))));
}

void MERXEventQueueManager::BroadcastEvent(IEvent* event)
{
    BroadcastTo(event, nullptr);
}

void MERXEventQueueManager::BroadcastTo(IEvent* event, Claims* claims)
{
    // Stale queues leave the map after the walk, not during it.
    std::vector<IEventQueue*> stale;
    uint64_t now = m_now.load();
    for (auto* it = m_queues->ValueIterator(); it->HasNext();) {
        // The table holds nothing but queues (AwaitEvents makes them all).
        auto* queue = static_cast<IEventQueue*>(it->Next());
        if (queue->IsStale(now))
            stale.push_back(queue);
        else
            Offer(event, queue, claims);
    }
    for (IEventQueue* queue : stale) {
        Ref<IEventQueue> kept(queue);
        RemoveIfStale(queue);
    }
}

IKQBool* MERXEventQueueManager::AddEventToQueue(IEvent* event, IEventQueue* queue)
{
    return Offer(event, queue, nullptr);
}

IKQBool* MERXEventQueueManager::Offer(IEvent* event, IEventQueue* queue, Claims* claims)
{
    if (!queue)
        return IKQBool::False();
    if (queue->IsStale(m_now.load())) {
        RemoveIfStale(queue);
        return IKQBool::False();
    }
    auto* impl = queue->Impl();
    if (!impl) {
        queue->Add(event);
        return IKQBool::True();
    }
    Claim claim;
    bool wake = false;
    bool heldNow = false;
    auto heldUntil = EventQueueImpl::Clock::time_point {};
    {
        std::lock_guard lock(impl->Lock());
        if (impl->HasParked() && impl->IsEmpty() && !impl->IsBehind()) {
            // A poller that keeps up has this event alone, at once.
            claim.call = impl->TakeParked();
        } else {
            impl->Add(event);
            if (impl->HasParked()) {
                if (impl->Count() >= kHeldBatch) {
                    claim.call = impl->TakeParked();
                    claim.events = impl->Drain();
                } else {
                    heldUntil = EventQueueImpl::Clock::now() + std::chrono::microseconds(m_holdForMore.load());
                    heldNow = impl->HoldParked(heldUntil);
                }
            }
            wake = impl->HasBlockedPolls();
            // Its poller is away with events already waiting: the dispatch
            // in progress waits for it to come back for them.
            if (t_pacing && !wake && !impl->HasParked() && impl->Paces() && impl->Count() > kPushBackFrom
                && !IsSenderQueue(event, impl)) {
                const std::shared_ptr<PushedBackDispatch>& dispatch = t_pacing->Dispatch();
                dispatch->WaitFor(impl);
                impl->AddPushedBack(dispatch);
            }
        }
    }
    if (claim.call) {
        --m_parkedPolls;
        if (claims) {
            claims->push_back(std::move(claim));
        } else {
            if (!claim.events)
                claim.events = OneEvent(event);
            if (m_deferred)
                m_deferred->m_answers.push_back(std::move(claim));
            else
                Answer(event, { claim });
        }
    } else if (heldNow) {
        NoteHeld(impl, heldUntil);
    } else if (wake) {
        impl->Changed().notify_all();
    }
    return IKQBool::True();
}

void IMERXEventQueueManager::WritePollAnswer(IKQMutableMap* results, IKQList* events)
{
    IKQString* globalEvent = KQSTR("merx.handle_global_event");
    IKQMutableList* maps = IKQMutableList::List(events->Count());
    for (int32_t i = 0; i < events->Count(); ++i) {
        auto* event = static_cast<IEvent*>(events->Get(i));
        if (event && event->GetType()->Equals(globalEvent))
            maps->Add(event->GetData());
    }
    results->Set(KQSTR("status"), IKQNumber::Zero());
    results->Set(KQSTR("event"), maps);
}

namespace {

bool SameEvents(IKQList* one, IKQList* other)
{
    if (one->Count() != other->Count())
        return false;
    for (int32_t i = 0; i < one->Count(); ++i) {
        if (one->Get(i) != other->Get(i))
            return false;
    }
    return true;
}

}

void MERXEventQueueManager::Answer(IEvent* event, const Claims& claims)
{
    // Polls answered together mostly carry the same events (every queue
    // takes each event): their answer is serialized once.
    Ref<IKQList> single;
    Ref<IKQList> lastEvents;
    kqfoundation::ncomm::INCHost::PreparedAnswer answer;
    for (const Claim& claim : claims) {
        IKQList* events = claim.events.Get();
        if (!events) {
            if (!single)
                single = OneEvent(event);
            events = single.Get();
        }
        if (!answer || !SameEvents(lastEvents.Get(), events)) {
            Ref<IKQMutableMap> results = AdoptRef(IKQMutableMap::Create());
            WritePollAnswer(results, events);
            answer = kqfoundation::ncomm::INCHost::PrepareAnswer(results);
            lastEvents = events;
        }
        // A poll whose connection has gone takes its events with it, as a poll
        // that could not write its answer always has.
        claim.call->SendPrepared(answer);
    }
}

MERXEventQueueManager::DeferredAnswers::~DeferredAnswers()
{
    try {
        Send();
    } catch (const kqfoundation::base::IKQException& error) {
        error.Log(kqfoundation::util::IKQLog::ERROR);
    }
}

MERXEventQueueManager::DeferredAnswers::Scope::Scope(MERXEventQueueManager& manager, DeferredAnswers& answers)
    : m_manager(manager)
{
    m_manager.m_deferred = &answers;
}

MERXEventQueueManager::DeferredAnswers::Scope::~Scope()
{
    m_manager.m_deferred = nullptr;
}

void MERXEventQueueManager::DeferredAnswers::Send()
{
    kqfoundation::base::AutoReleasePoolScope pool;
    Claims answers;
    answers.swap(m_answers);
    Answer(nullptr, answers);
}

void MERXEventQueueManager::NoteParked()
{
    // Wakes the expiry thread only when it sleeps for want of parked polls:
    // at most once per round, however often the count touches zero.
    ++m_parkedPolls;
    if (m_expiryIdle.load()) {
        std::lock_guard lock(m_expiryLock);
        m_expiryIdle = false;
        m_expiryWake.notify_all();
    }
}

void MERXEventQueueManager::NoteHeld(EventQueueImpl* queue, EventQueueImpl::Clock::time_point until)
{
    std::lock_guard lock(m_expiryLock);
    // Holds all last as long, so the list stays in the order of their ends
    // and the expiry thread needs waking only when it waits for none (or,
    // after the hold time changed, for a later one).
    bool first = m_held.empty() || until < m_held.front().until;
    // Looked for from the end, where it nearly always goes.
    auto at = std::find_if(m_held.rbegin(), m_held.rend(), [&](const HeldQueue& held) { return held.until <= until; });
    m_held.insert(at.base(), { until, Ref<EventQueueImpl>(queue) });
    if (first) {
        m_expiryIdle = false;
        m_expiryWake.notify_all();
    }
}

void MERXEventQueueManager::ExpiryLoop()
{
    using Clock = EventQueueImpl::Clock;
    std::unique_lock lock(m_expiryLock);
    Clock::time_point nextRound = Clock::now() + kExpiryRound;
    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        if (!m_held.empty() && m_held.front().until <= now) {
            std::vector<Ref<EventQueueImpl>> due;
            while (!m_held.empty() && m_held.front().until <= now) {
                due.push_back(std::move(m_held.front().queue));
                m_held.pop_front();
            }
            lock.unlock();
            try {
                kqfoundation::base::AutoReleasePoolScope pool;
                AnswerHeldPolls(due);
            } catch (const kqfoundation::base::IKQException& error) {
                error.Log(kqfoundation::util::IKQLog::ERROR);
            }
            lock.lock();
            continue;
        }
        if (!m_pushedBack.empty() && m_pushedBack.front()->Deadline() <= now) {
            lock.unlock();
            try {
                EndPushBacks(false);
            } catch (const kqfoundation::base::IKQException& error) {
                error.Log(kqfoundation::util::IKQLog::ERROR);
            }
            lock.lock();
            continue;
        }
        if (m_parkedPolls.load() > 0 && now >= nextRound) {
            lock.unlock();
            try {
                kqfoundation::base::AutoReleasePoolScope pool;
                ExpireParkedPolls(false);
            } catch (const kqfoundation::base::IKQException& error) {
                error.Log(kqfoundation::util::IKQLog::ERROR);
            }
            lock.lock();
            nextRound = Clock::now() + kExpiryRound;
            continue;
        }
        // Dispatches answered before their time need no waking for.
        while (!m_pushedBack.empty() && m_pushedBack.front()->Answered())
            m_pushedBack.pop_front();
        if (m_parkedPolls.load() > 0 || !m_held.empty() || !m_pushedBack.empty()) {
            Clock::time_point until = m_parkedPolls.load() > 0 ? nextRound : Clock::time_point::max();
            if (!m_held.empty())
                until = std::min(until, m_held.front().until);
            if (!m_pushedBack.empty())
                until = std::min(until, m_pushedBack.front()->Deadline());
            m_expiryWake.wait_until(lock, until);
            continue;
        }
        m_expiryIdle = true;
        // A poll that parked before the flag was up is counted by now.
        if (m_parkedPolls.load() > 0) {
            m_expiryIdle = false;
            continue;
        }
        m_expiryWake.wait(lock, [&] { return m_stopping || !m_expiryIdle.load(); });
        nextRound = Clock::now() + kExpiryRound;
    }
}

void MERXEventQueueManager::AnswerHeldPolls(const std::vector<Ref<EventQueueImpl>>& queues)
{
    Claims claims;
    {
        KQSynchronized sync(m_queues.Get());
        auto now = EventQueueImpl::Clock::now();
        for (const Ref<EventQueueImpl>& queue : queues) {
            std::lock_guard lock(queue->Lock());
            // Answered meanwhile (a full batch, its time-out, a release).
            if (!queue->HoldEnded(now))
                continue;
            Claim claim { queue->TakeParked(), Ref<IKQList>(queue->Drain()) };
            // Nothing came while it was held: the poller keeps up after all.
            if (claim.events->Count() <= 1)
                queue->SetBehind(false);
            --m_parkedPolls;
            claims.push_back(std::move(claim));
        }
    }
    Answer(nullptr, claims);
}

void MERXEventQueueManager::ExpireParkedPolls(bool everyOne)
{
    Claims due;
    {
        KQSynchronized sync(m_queues.Get());
        auto now = EventQueueImpl::Clock::now();
        for (auto* it = m_queues->ValueIterator(); it->HasNext();) {
            EventQueueImpl* queue = static_cast<IEventQueue*>(it->Next())->Impl();
            if (!queue)
                continue;
            std::lock_guard lock(queue->Lock());
            if (!queue->HasParked())
                continue;
            std::deque<Ref<EventQueueImpl::Call>> expired = queue->TakeExpired(now, everyOne);
            if (expired.empty())
                continue;
            m_parkedPolls -= static_cast<long>(expired.size());
            // The first takes what the queue holds (nothing, unless it was
            // held for more), the others nothing.
            due.push_back({ expired.front(), Ref<IKQList>(queue->Drain()) });
            for (std::size_t i = 1; i < expired.size(); ++i)
                due.push_back({ expired[i], Ref<IKQList>(IKQMutableList::List()) });
        }
    }
    Answer(nullptr, due);
}

IKQBool* MERXEventQueueManager::RemoveIfStale(IEventQueue* queue)
{
    if (!queue || !queue->IsStale(m_now.load()))
        return IKQBool::False();
    KQLog::Info("Removing stale queue: %@", queue->GetName());
    if (EventQueueImpl* impl = queue->Impl()) {
        // Dispatches that waited for its poller wait no longer.
        CaughtUpOnExit caughtUp;
        std::lock_guard lock(impl->Lock());
        impl->TakePushedBack(caughtUp.List());
    }
    m_queues->Remove(queue->GetName());
    return IKQBool::True();
}

IKQBool* MERXEventQueueManager::PostEvent(IKQString* queueName, IEvent* event)
{
    kqfoundation::base::KQAssert::CheckNotNull(queueName);
    Claims claims;
    IKQBool* added;
    {
        KQSynchronized sync(m_queues.Get());
        added = Offer(event, static_cast<IEventQueue*>(m_queues->Get(queueName)), &claims);
    }
    if (!claims.empty())
        Answer(event, claims);
    return added;
}

IKQList* MERXEventQueueManager::PollEvents(IKQString* queueName, int timeoutSeconds)
{
    bool parked = false;
    return AwaitEvents(queueName, timeoutSeconds, nullptr, parked);
}

IKQList* MERXEventQueueManager::AwaitEvents(IKQString* queueName, int timeoutSeconds,
    kqfoundation::ncomm::INCHost::IRequest* call, bool& parked)
{
    kqfoundation::base::KQAssert::CheckNotNull(queueName);
    parked = false;
    // Dispatches that waited for this poller go once it has what waited.
    CaughtUpOnExit caughtUp;
    Ref<EventQueueImpl> queue;
    {
        KQSynchronized sync(m_queues.Get());
        Ref<IEventQueue> found(static_cast<IEventQueue*>(m_queues->Get(queueName)));
        if (!found) {
            found = IEventQueue::Queue(queueName, 2 * timeoutSeconds);
            m_queues->Set(queueName, found);
        }
        queue = Ref<EventQueueImpl>(found->Impl());
        kqfoundation::base::KQAssert::CheckNotNull(queue.Get());
        std::lock_guard lock(queue->Lock());
        queue->TakePushedBack(caughtUp.List());
        if (!queue->IsEmpty()) {
            // One event that came just before the poll is a poller late by
            // chance; more than one, a poller that cannot keep up.
            if (queue->Count() >= kBehindFromWaiting)
                queue->SetBehind(true);
            return queue->Drain();
        }
        queue->UpdateUsage(m_now.load());
        if (m_pollsReleased.load() || timeoutSeconds <= 0)
            return queue->Drain();
        if (call && call->AcceptsPrepared()) {
            call->Park();
            queue->Park(call, EventQueueImpl::Clock::now() + std::chrono::seconds(timeoutSeconds));
            NoteParked();
            parked = true;
            return nullptr;
        }
        queue->AddBlockedPoll();
    }
    std::unique_lock lock(queue->Lock());
    auto deadline = EventQueueImpl::Clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    while (queue->IsEmpty() && !m_pollsReleased.load() && !timedOut)
        timedOut = queue->Changed().wait_until(lock, deadline) == std::cv_status::timeout;
    queue->RemoveBlockedPoll();
    queue->TakePushedBack(caughtUp.List());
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
        int32_t queued;
        if (auto* impl = queue->Impl()) {
            std::lock_guard lock(impl->Lock());
            queued = impl->Count();
        } else {
            queued = queue->Count();
        }
        description->Set(KQSTR("queued"), IKQNumber::Int(queued));
        uint64_t lastUse = queue->LastUse();
        description->Set(KQSTR("idleseconds"), IKQNumber::Long(static_cast<int64_t>(now > lastUse ? now - lastUse : 0)));
        descriptions->Add(description);
    }
    return descriptions;
}

void MERXEventQueueManager::ReleasePolls()
{
    {
        KQSynchronized sync(m_queues.Get());
        m_pollsReleased = true;
        for (auto* it = m_queues->ValueIterator(); it->HasNext();) {
            auto* queue = dynamic_cast<EventQueueImpl*>(it->Next());
            if (!queue)
                continue;
            // Taken so that no poll is between its look at the flag and its wait.
            { std::lock_guard lock(queue->Lock()); }
            queue->Changed().notify_all();
        }
    }
    // No poll parks once the flag is up: these are the last; and no
    // dispatch waits any more.
    ExpireParkedPolls(true);
    EndPushBacks(true);
}

bool MERXEventQueueManager::ParkPushedBack(const std::shared_ptr<PushedBackDispatch>& dispatch,
    kqfoundation::ncomm::INCHost::IRequest* call, IKQMap* results)
{
    if (m_pollsReleased.load() || !call || !call->AcceptsPrepared()) {
        Forget(dispatch);
        return false;
    }
    call->Park();
    auto deadline = EventQueueImpl::Clock::now() + std::chrono::microseconds(m_pushBackLimit.load());
    // Every queue may have caught up already.
    if (dispatch->Arm(call, kqfoundation::ncomm::INCHost::PrepareAnswer(results), deadline)) {
        dispatch->Answer();
        return true;
    }
    std::lock_guard lock(m_expiryLock);
    // Those answered meanwhile leave from the front, where nearly all are.
    while (!m_pushedBack.empty() && m_pushedBack.front()->Answered())
        m_pushedBack.pop_front();
    // All wait as long, so the list stays in the order of their ends.
    bool first = m_pushedBack.empty();
    m_pushedBack.push_back(dispatch);
    if (first) {
        m_expiryIdle = false;
        m_expiryWake.notify_all();
    }
    return true;
}

void MERXEventQueueManager::Forget(const std::shared_ptr<PushedBackDispatch>& dispatch)
{
    for (const Ref<EventQueueImpl>& queue : dispatch->Queues()) {
        std::lock_guard lock(queue->Lock());
        queue->DropPushedBack(dispatch.get());
    }
}

void MERXEventQueueManager::EndPushBacks(bool everyOne)
{
    PushedBackList due;
    {
        std::lock_guard lock(m_expiryLock);
        auto now = EventQueueImpl::Clock::now();
        while (!m_pushedBack.empty() && (everyOne || m_pushedBack.front()->Deadline() <= now)) {
            due.push_back(std::move(m_pushedBack.front()));
            m_pushedBack.pop_front();
        }
    }
    for (const auto& dispatch : due) {
        if (dispatch->Answered())
            continue;
        // The queues it still waits for have pollers that did not come back
        // in time: they pace nobody until they poll again.
        for (const Ref<EventQueueImpl>& queue : dispatch->Queues()) {
            std::lock_guard lock(queue->Lock());
            if (queue->DropPushedBack(dispatch.get()) && !everyOne)
                queue->SetPaces(false);
        }
        dispatch->Answer();
    }
}

}
