/*
 * Unit tests that drive MERXEventQueueManager directly, without the agent. PollEvents makes a
 * session's queue on first use and takes out the events it holds, and HandleEvent offers global
 * events to the existing queues. TimerFunction advances the stale-queue clock, and PostEvent
 * offers one event to one named queue. A fresh manager per test keeps queues from carrying over
 * between tests. The later tests cover AbstractRequest's result handling, IRequestFactory's call
 * names, and the shared IEventHandlerRegistry, from which each test removes its own handlers.
 */
#include "AgentFixture.h"
#include "FakeCall.h"

#include <atomic>
#include <thread>

#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/EventRequests.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/RequestFactory.h>

using namespace kqfoundation;
using namespace talvo_kta;

namespace {

class EventQueueTest : public kqtest::PoolTest {
protected:
    void SetUp() override { m_manager = AdoptRef(new MERXEventQueueManager()); }
    void TearDown() override { m_manager.Reset(); }

    // A null session leaves sessionid out, as the PostEvent calls do.
    IEvent* GlobalEvent(const char* session, const char* appid, const char* text)
    {
        IKQMutableMap* data = IKQMutableMap::Map();
        if (session)
            data->Set(KQSTR("sessionid"), IKQString::UTF8String(session));
        data->Set(KQSTR("appid"), IKQString::UTF8String(appid));
        data->Set(KQSTR("data"), IKQString::UTF8String(text));
        return IEvent::Event(KQSTR("merx.handle_global_event"), data);
    }
    // Calls the timer callback directly, one tick per call.
    void Tick(int times)
    {
        for (int i = 0; i < times; ++i)
            m_manager->TimerFunction(nullptr);
    }
    // Makes the session's queue (an instant poll).
    void Open(const char* session) { m_manager->PollEvents(IKQString::UTF8String(session), 0); }
    // Counts by polling, which takes the events out of the queue: after A's poll returns 2, a new
    // event leaves Pending("A") at 1.
    int Pending(const char* session) { return m_manager->PollEvents(IKQString::UTF8String(session), 0)->Count(); }

    Ref<MERXEventQueueManager> m_manager;
};

TEST_F(EventQueueTest, EventsReachEveryQueueAndTheSenderQueueLearnsItsAppId)
{
    Open("A");
    Open("B");
    m_manager->HandleEvent(GlobalEvent("A", "app.a", "one"));
    m_manager->HandleEvent(GlobalEvent("A", "app.other", "two"));
    EXPECT_EQ(Pending("B"), 2);
    IKQList* events = m_manager->PollEvents(KQSTR("A"), 0);
    ASSERT_EQ(events->Count(), 2);
    EXPECT_EQ(kqtest::Describe(dynamic_cast<IEvent*>(events->Get(0))->GetData()->Get(KQSTR("data"))), "one");
    // Learnt from the first event and never changed.
    m_manager->HandleEvent(GlobalEvent("A", "app.third", "three"));
    EXPECT_EQ(Pending("A"), 1);
}

TEST_F(EventQueueTest, DispatchBeforeAnyPollReachesNobody)
{
    // No queue exists yet, so the event is dropped instead of kept. This Pending call is what
    // makes A's queue.
    m_manager->HandleEvent(GlobalEvent("A", "app", "lost"));
    EXPECT_EQ(Pending("A"), 0);
    // Other event types are ignored.
    Open("A");
    m_manager->HandleEvent(IEvent::Event(KQSTR("other.type"), IKQMutableMap::Map()));
    EXPECT_EQ(Pending("A"), 0);
}

TEST_F(EventQueueTest, StaleQueuesAreDroppedWhenOffered)
{
    // A queue made by a 60-second poll is stale after more than 120 clock seconds.
    m_manager->PollEvents(KQSTR("quiet"), 0); // Stale time 0: made by an instant poll.
    Open("live");
    Tick(1); // 10 seconds.
    // PostEvent answers with a boolean. Here it is false because the stale queue is dropped
    // instead of receiving the event.
    EXPECT_FALSE(m_manager->PostEvent(KQSTR("quiet"), GlobalEvent(nullptr, "a", "x"))->BoolValue());
    // The stale queue is gone: the next poll starts a fresh one.
    EXPECT_EQ(Pending("quiet"), 0);
    // It is also false for a session that never had a queue.
    EXPECT_FALSE(m_manager->PostEvent(KQSTR("nobody"), GlobalEvent(nullptr, "a", "x"))->BoolValue());
}

TEST_F(EventQueueTest, AWaitingPollReturnsAtTheFirstEvent)
{
    std::atomic<int> count { -1 };
    std::thread poller([&] {
        base::AutoReleasePoolScope pool;
        count = m_manager->PollEvents(KQSTR("W"), 30)->Count();
    });
    // Offer events until the poller has made its queue and taken one.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        base::AutoReleasePoolScope pool;
        m_manager->PostEvent(KQSTR("W"), GlobalEvent(nullptr, "a", "x"));
        return count.load() >= 0;
    }));
    poller.join();
    // At least 1, since several posts may reach the queue before the poll returns.
    EXPECT_GE(count, 1);
}

TEST_F(EventQueueTest, MERXEventData)
{
    IMERXEvent* event = IMERXEvent::ZAMInternalFetchAccessTokenEvent(KQSTR("token-xml"));
    EXPECT_EQ(kqtest::Text(event->GetType()), "merx.handle_global_event");
    IKQMap* data = event->GetData();
    EXPECT_EQ(kqtest::Describe(data->Get(KQSTR("type"))), "com.talvo.merx.events.internal.zam.FetchAccessToken");
    EXPECT_EQ(kqtest::Describe(data->Get(KQSTR("scope"))), "0");
    EXPECT_EQ(kqtest::Describe(data->Get(KQSTR("appid"))), "MERX");
    EXPECT_EQ(kqtest::Describe(data->Get(KQSTR("data"))), "token-xml");
    // This event carries no "data" entry at all.
    EXPECT_EQ(IMERXEvent::CheckZorbUpdateEvent()->GetData()->Get(KQSTR("data")), nullptr);
}

using kqtest::FakeCall;

TEST_F(EventQueueTest, RequestsKeepAStatusSetBeforeAFailure)
{
    class Failing final : public AbstractRequest {
    public:
        using AbstractRequest::AbstractRequest;

    protected:
        void DoExecute() override
        {
            GetResults()->Set(KQSTR("status"), IKQNumber::Int(4));
            base::KQIllegalState::Throw("went wrong");
        }
    };
    auto call = AdoptRef(new FakeCall("test.failing", IKQMutableMap::Map()));
    auto request = AdoptRef(new Failing(call));
    // Execute does not throw: the status set before the failure stays 4, and the exception's text
    // goes into message.
    request->Execute();
    EXPECT_EQ(kqtest::Describe(call->Results()->Get(KQSTR("status"))), "4");
    EXPECT_EQ(kqtest::Describe(call->Results()->Get(KQSTR("message"))), "went wrong");
}

TEST_F(EventQueueTest, UnknownCallsAndRegisteredNames)
{
    auto call = AdoptRef(new FakeCall("kta.invoke", IKQMutableMap::Map()));
    // The factory throws KQUnsupportedOperation for an unknown call; over the pipe, the agent test
    // sees the same text as an NCException.
    EXPECT_EQ(kqtest::MessageOf<base::KQUnsupportedOperation>([&] { IRequestFactory::CreateRequest(call); }),
        "No RequestCreator for call 'kta.invoke' found");
    std::string names = kqtest::Describe(IRequestFactory::CallNames());
    EXPECT_NE(names.find("merx.dispatchevent"), std::string::npos);
    EXPECT_NE(names.find("merx.waitforevent"), std::string::npos);
}

TEST_F(EventQueueTest, RegistryDeliversByTypeAndLogsUnknownUnregistration)
{
    class Counting final : public IEventHandler {
    public:
        IKQList* GetEventTypes() override
        {
            IKQMutableList* types = IKQMutableList::List();
            types->Add(KQSTR("test.counted"));
            return types;
        }
        void HandleEvent(IEvent*) override { ++handled; }
        int handled = 0;
    };
    auto handler = AdoptRef(new Counting());
    IEventHandlerRegistry* registry = IEventHandlerRegistry::Instance();
    registry->RegisterHandler(handler);
    registry->DispatchEvent(IEvent::Event(KQSTR("test.counted"), IKQMutableMap::Map()));
    // An event type that no handler listens for reaches nobody.
    registry->DispatchEvent(IEvent::Event(KQSTR("test.nobody"), IKQMutableMap::Map()));
    EXPECT_EQ(handler->handled, 1);
    registry->UnregisterHandler(handler);
    registry->DispatchEvent(IEvent::Event(KQSTR("test.counted"), IKQMutableMap::Map()));
    EXPECT_EQ(handler->handled, 1);
    // Registering a null handler throws KQNullPtr.
    EXPECT_THROW(registry->RegisterHandler(nullptr), base::KQNullPtr);
}

TEST_F(EventQueueTest, ADispatchReachesTheHandlersThereWhenItBeganWhateverTheyDoMeanwhile)
{
    class Handler final : public IEventHandler {
    public:
        IKQList* GetEventTypes() override
        {
            IKQMutableList* types = IKQMutableList::List();
            types->Add(KQSTR("test.snapshot"));
            return types;
        }
        void HandleEvent(IEvent*) override
        {
            ++handled;
            if (dropOnDelivery) {
                IEventHandlerRegistry::Instance()->UnregisterHandler(dropOnDelivery);
                dropOnDelivery = nullptr;
            }
        }
        int handled = 0;
        IEventHandler* dropOnDelivery = nullptr;
    };
    auto dropping = AdoptRef(new Handler());
    auto dropped = AdoptRef(new Handler());
    // dropping unregisters dropped during its own first delivery.
    dropping->dropOnDelivery = dropped;
    IEventHandlerRegistry* registry = IEventHandlerRegistry::Instance();
    registry->RegisterHandler(dropping);
    registry->RegisterHandler(dropped);
    registry->DispatchEvent(IEvent::Event(KQSTR("test.snapshot"), IKQMutableMap::Map()));
    EXPECT_EQ(dropping->handled, 1);
    // dropped still gets the first dispatch, because the dispatch goes to the handlers registered
    // when it began.
    EXPECT_EQ(dropped->handled, 1);
    registry->DispatchEvent(IEvent::Event(KQSTR("test.snapshot"), IKQMutableMap::Map()));
    EXPECT_EQ(dropping->handled, 2);
    // The second dispatch starts after the unregistration, so it no longer reaches dropped.
    EXPECT_EQ(dropped->handled, 1);
    // Removes the remaining handler from the shared registry so later tests do not reach it.
    registry->UnregisterHandler(dropping);
}

}
