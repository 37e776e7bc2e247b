// Polls that the queue manager parks instead of letting them wait: the
// thread that brings an event, the expiry thread at the time-out or at the
// end of a hold, or the release of all polls sends their answer. And
// dispatches parked until the pollers they found behind come back.

#include "AgentFixture.h"
#include "FakeCall.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <talvo_kta/MERXEventQueueManager.h>

using namespace kqfoundation;
using namespace talvo_kta;
using kqfoundation::ncomm::INCHost;

namespace {

// A call that can be parked; it keeps the bytes it was answered with.
class ParkableCall final : public kqtest::FakeCall {
public:
    explicit ParkableCall(bool connected = true, const char* call = "merx.waitforevent")
        : FakeCall(call, IKQMutableMap::Map())
        , m_connected(connected)
    {
    }
    bool AcceptsPrepared() override { return true; }
    void Park() override
    {
        std::lock_guard guard(m_lock);
        m_parked = true;
    }
    bool SendPrepared(const INCHost::PreparedAnswer& answer) override
    {
        std::lock_guard guard(m_lock);
        ++m_answers;
        m_answer = *answer;
        return m_connected;
    }

    bool Parked()
    {
        std::lock_guard guard(m_lock);
        return m_parked;
    }
    int Answers()
    {
        std::lock_guard guard(m_lock);
        return m_answers;
    }
    std::vector<unsigned char> Answer()
    {
        std::lock_guard guard(m_lock);
        return m_answer;
    }

private:
    const bool m_connected;
    std::mutex m_lock;
    bool m_parked = false;
    int m_answers = 0;
    std::vector<unsigned char> m_answer;
};

class ParkedPollTest : public kqtest::PoolTest {
protected:
    void SetUp() override { m_manager = AdoptRef(new MERXEventQueueManager()); }
    void TearDown() override { m_manager.Reset(); }

    static IKQMap* EventData(const char* text, const char* sender = nullptr)
    {
        IKQMutableMap* data = IKQMutableMap::Map();
        data->Set(KQSTR("appid"), KQSTR("app"));
        data->Set(KQSTR("data"), IKQString::UTF8String(text));
        if (sender)
            data->Set(KQSTR("sessionid"), IKQString::UTF8String(sender));
        return data;
    }
    static IEvent* GlobalEvent(const char* text, const char* sender = nullptr)
    {
        return IEvent::Event(KQSTR("merx.handle_global_event"), EventData(text, sender));
    }
    // What a worker writes for a poll that returns these event texts.
    static std::vector<unsigned char> ExpectedAnswer(std::vector<const char*> texts, const char* sender = nullptr)
    {
        IKQMutableList* events = IKQMutableList::List();
        for (const char* text : texts)
            events->Add(EventData(text, sender));
        Ref<IKQMutableMap> results = AdoptRef(IKQMutableMap::Create());
        results->Set(KQSTR("status"), IKQNumber::Zero());
        results->Set(KQSTR("event"), events);
        return *INCHost::PrepareAnswer(results);
    }
    // Parks a poll of `session` on `call`, waiting up to `seconds`.
    bool Park(const char* session, ParkableCall* call, int seconds = 60)
    {
        bool parked = false;
        IKQList* events = m_manager->AwaitEvents(IKQString::UTF8String(session), seconds, call, parked);
        return parked && !events && call->Parked();
    }
    std::vector<std::string> Texts(IKQList* events)
    {
        std::vector<std::string> texts;
        for (int32_t i = 0; i < events->Count(); ++i)
            texts.push_back(kqtest::Describe(dynamic_cast<IEvent*>(events->Get(i))->GetData()->Get(KQSTR("data"))));
        return texts;
    }

    // Lets `waiting` events queue up for `session` while its poller is
    // away, then polls (and takes them): with two or more, the poller is
    // one that is behind.
    void PollAfter(const char* session, int waiting)
    {
        auto first = AdoptRef(new ParkableCall());
        ASSERT_TRUE(Park(session, first));
        m_manager->HandleEvent(GlobalEvent("first"));
        ASSERT_EQ(first->Answer(), ExpectedAnswer({ "first" }));
        std::vector<std::string> texts = Numbered(0, waiting);
        for (const std::string& text : texts)
            m_manager->HandleEvent(GlobalEvent(text.c_str()));
        bool parked = true;
        IKQList* events = m_manager->AwaitEvents(IKQString::UTF8String(session), 60, nullptr, parked);
        ASSERT_FALSE(parked);
        ASSERT_EQ(Texts(events), texts);
    }
    void FallBehind(const char* session) { PollAfter(session, 2); }
    static std::vector<std::string> Numbered(int from, int count)
    {
        std::vector<std::string> texts;
        for (int i = from; i < from + count; ++i)
            texts.push_back("event " + std::to_string(i));
        return texts;
    }
    static std::vector<const char*> Pointers(const std::vector<std::string>& texts)
    {
        std::vector<const char*> pointers;
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
        return pointers;
    }

    // Makes the session's queue and leaves its poller away (its poll was answered).
    void Away(const char* session)
    {
        auto call = AdoptRef(new ParkableCall());
        ASSERT_TRUE(Park(session, call));
        ASSERT_TRUE(m_manager->PostEvent(IKQString::UTF8String(session), GlobalEvent("first"))->BoolValue());
        ASSERT_EQ(call->Answers(), 1);
    }
    // Events that nobody sends as a paced dispatch.
    void Broadcast(const std::vector<std::string>& texts)
    {
        for (const std::string& text : texts)
            m_manager->HandleEvent(GlobalEvent(text.c_str()));
    }
    // One "merx.dispatchevent" as its request runs it: true when its call was
    // parked (it is then answered later).
    bool PacedDispatch(const std::string& text, ParkableCall* call, const char* sender = nullptr)
    {
        IMERXEventQueueManager::PacedDispatch pacing(m_manager.Get());
        m_manager->HandleEvent(GlobalEvent(text.c_str(), sender));
        return pacing.ParkIfBehind(call, DispatchResults());
    }
    static IKQMutableMap* DispatchResults()
    {
        IKQMutableMap* results = IKQMutableMap::Map();
        results->Set(KQSTR("status"), IKQNumber::Zero());
        return results;
    }
    static std::vector<unsigned char> DispatchAnswer() { return *INCHost::PrepareAnswer(DispatchResults()); }
    static Ref<ParkableCall> DispatchCall() { return AdoptRef(new ParkableCall(true, "merx.dispatchevent")); }

    Ref<MERXEventQueueManager> m_manager;
};

TEST_F(ParkedPollTest, TheNextEventAnswersTheParkedPollAndLaterOnesStayQueued)
{
    auto call = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("A", call));
    EXPECT_EQ(call->Answers(), 0);
    m_manager->HandleEvent(GlobalEvent("one"));
    EXPECT_EQ(call->Answers(), 1);
    EXPECT_EQ(call->Answer(), ExpectedAnswer({ "one" }));
    // No poll waits now: the next events wait for the session's next poll,
    // which takes them at once, in order.
    m_manager->HandleEvent(GlobalEvent("two"));
    m_manager->HandleEvent(GlobalEvent("three"));
    EXPECT_EQ(call->Answers(), 1);
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("A"), 60)), (std::vector<std::string> { "two", "three" }));
}

TEST_F(ParkedPollTest, EveryParkedSessionGetsTheSameBytesAndEachSessionOnlyItsOwnPoll)
{
    std::vector<Ref<ParkableCall>> calls;
    for (const char* session : { "S1", "S2", "S3" }) {
        calls.push_back(AdoptRef(new ParkableCall()));
        ASSERT_TRUE(Park(session, calls.back()));
    }
    // A second poll of S1 waits behind the first.
    auto second = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("S1", second));
    m_manager->HandleEvent(GlobalEvent("all"));
    for (auto& call : calls) {
        EXPECT_EQ(call->Answers(), 1);
        EXPECT_EQ(call->Answer(), ExpectedAnswer({ "all" }));
    }
    EXPECT_EQ(second->Answers(), 0);
    EXPECT_TRUE(m_manager->PostEvent(KQSTR("S1"), GlobalEvent("only S1"))->BoolValue());
    EXPECT_EQ(second->Answer(), ExpectedAnswer({ "only S1" }));
    EXPECT_EQ(calls[1]->Answers(), 1);
}

TEST_F(ParkedPollTest, AParkedPollIsAnsweredEmptyAtItsTimeOut)
{
    auto call = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("T", call, 1));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return call->Answers() > 0; }));
    EXPECT_EQ(call->Answers(), 1);
    EXPECT_EQ(call->Answer(), ExpectedAnswer({}));
    // Answered once: a later event stays queued.
    m_manager->HandleEvent(GlobalEvent("late"));
    EXPECT_EQ(call->Answers(), 1);
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("T"), 0)), (std::vector<std::string> { "late" }));
}

TEST_F(ParkedPollTest, ReleasingPollsAnswersParkedOnesAtOnceAndLaterPollsDoNotPark)
{
    auto call = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("R", call));
    m_manager->ReleasePolls();
    EXPECT_EQ(call->Answers(), 1);
    EXPECT_EQ(call->Answer(), ExpectedAnswer({}));
    auto later = AdoptRef(new ParkableCall());
    bool parked = true;
    IKQList* events = m_manager->AwaitEvents(KQSTR("R"), 60, later, parked);
    EXPECT_FALSE(parked);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->Count(), 0);
}

TEST_F(ParkedPollTest, AGoneConnectionTakesOnlyItsOwnEvent)
{
    auto gone = AdoptRef(new ParkableCall(false));
    auto live = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("gone", gone));
    ASSERT_TRUE(Park("live", live));
    m_manager->HandleEvent(GlobalEvent("one"));
    m_manager->HandleEvent(GlobalEvent("two"));
    EXPECT_EQ(live->Answer(), ExpectedAnswer({ "one" }));
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("live"), 0)), (std::vector<std::string> { "two" }));
    // The session whose connection went keeps what came after.
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("gone"), 0)), (std::vector<std::string> { "two" }));
}

TEST_F(ParkedPollTest, ACallThatCannotBeParkedWaitsOnItsThread)
{
    // A plain call: AcceptsPrepared is false.
    auto call = AdoptRef(new kqtest::FakeCall("merx.waitforevent", IKQMutableMap::Map()));
    bool parked = true;
    IKQList* events = m_manager->AwaitEvents(KQSTR("P"), 0, call, parked);
    EXPECT_FALSE(parked);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->Count(), 0);
}

TEST_F(ParkedPollTest, APollerThatIsBehindGetsAFullBatchInOneAnswer)
{
    // A hold that cannot end by itself during the test.
    m_manager->SetHoldForMore(std::chrono::seconds(120));
    FallBehind("B");
    auto keepsUp = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("U", keepsUp));
    auto held = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("B", held));
    std::vector<std::string> texts = Numbered(0, MERXEventQueueManager::kHeldBatch + 2);
    for (int i = 0; i < MERXEventQueueManager::kHeldBatch - 1; ++i)
        m_manager->HandleEvent(GlobalEvent(texts[i].c_str()));
    // The poller that keeps up had the first event at once; the one behind
    // has nothing until the batch is full.
    EXPECT_EQ(keepsUp->Answer(), ExpectedAnswer({ "event 0" }));
    EXPECT_EQ(held->Answers(), 0);
    m_manager->HandleEvent(GlobalEvent(texts[MERXEventQueueManager::kHeldBatch - 1].c_str()));
    EXPECT_EQ(held->Answers(), 1);
    std::vector<std::string> batch(texts.begin(), texts.begin() + MERXEventQueueManager::kHeldBatch);
    EXPECT_EQ(held->Answer(), ExpectedAnswer(Pointers(batch)));
    // Later events wait for the next poll, in order.
    m_manager->HandleEvent(GlobalEvent(texts[MERXEventQueueManager::kHeldBatch].c_str()));
    m_manager->HandleEvent(GlobalEvent(texts[MERXEventQueueManager::kHeldBatch + 1].c_str()));
    EXPECT_EQ(held->Answers(), 1);
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("B"), 0)),
        (std::vector<std::string> { texts[MERXEventQueueManager::kHeldBatch], texts[MERXEventQueueManager::kHeldBatch + 1] }));
}

TEST_F(ParkedPollTest, AHeldPollIsAnsweredWithWhatGatheredWhenItsHoldEnds)
{
    m_manager->SetHoldForMore(std::chrono::milliseconds(20));
    FallBehind("H");
    auto held = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("H", held));
    m_manager->HandleEvent(GlobalEvent("one"));
    m_manager->HandleEvent(GlobalEvent("two"));
    m_manager->HandleEvent(GlobalEvent("three"));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return held->Answers() > 0; }));
    // However the three fell around the end of the hold, the answer and the
    // queue hold all of them once, in order, and the answer at least one.
    std::vector<std::string> all { "one", "two", "three" };
    std::vector<std::string> rest = Texts(m_manager->PollEvents(KQSTR("H"), 0));
    ASSERT_LT(rest.size(), all.size());
    std::vector<std::string> answered(all.begin(), all.end() - static_cast<std::ptrdiff_t>(rest.size()));
    EXPECT_EQ(held->Answer(), ExpectedAnswer(Pointers(answered)));
    EXPECT_EQ(rest, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(rest.size()), all.end()));
    EXPECT_EQ(held->Answers(), 1);
}

TEST_F(ParkedPollTest, AHoldThatGathersNothingMoreMakesThePollerOneThatKeepsUp)
{
    m_manager->SetHoldForMore(std::chrono::milliseconds(5));
    FallBehind("K");
    auto held = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("K", held));
    m_manager->HandleEvent(GlobalEvent("alone"));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return held->Answers() > 0; }));
    EXPECT_EQ(held->Answer(), ExpectedAnswer({ "alone" }));
    // Its next poll is answered by the next event at once.
    auto next = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("K", next));
    m_manager->HandleEvent(GlobalEvent("at once"));
    EXPECT_EQ(next->Answers(), 1);
    EXPECT_EQ(next->Answer(), ExpectedAnswer({ "at once" }));
}

TEST_F(ParkedPollTest, OneEventFoundWaitingDoesNotMakeAPollerOneThatIsBehind)
{
    m_manager->SetHoldForMore(std::chrono::seconds(120));
    PollAfter("O", 1);
    auto next = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("O", next));
    m_manager->HandleEvent(GlobalEvent("at once"));
    EXPECT_EQ(next->Answers(), 1);
    EXPECT_EQ(next->Answer(), ExpectedAnswer({ "at once" }));
}

TEST_F(ParkedPollTest, ReleasingPollsAnswersAHeldPollWithWhatItGathered)
{
    m_manager->SetHoldForMore(std::chrono::seconds(120));
    FallBehind("L");
    auto held = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("L", held));
    m_manager->HandleEvent(GlobalEvent("one"));
    m_manager->HandleEvent(GlobalEvent("two"));
    EXPECT_EQ(held->Answers(), 0);
    m_manager->ReleasePolls();
    EXPECT_EQ(held->Answers(), 1);
    EXPECT_EQ(held->Answer(), ExpectedAnswer({ "one", "two" }));
}

TEST_F(ParkedPollTest, ADispatchThatFindsAPollerBehindIsAnsweredWhenItComesBackForItsEvents)
{
    m_manager->SetPushBackLimit(std::chrono::seconds(120));
    Away("slow");
    std::vector<std::string> texts = Numbered(0, MERXEventQueueManager::kPushBackFrom + 2);
    Broadcast({ texts.begin(), texts.begin() + MERXEventQueueManager::kPushBackFrom });
    auto dispatch = DispatchCall();
    ASSERT_TRUE(PacedDispatch(texts[MERXEventQueueManager::kPushBackFrom], dispatch));
    EXPECT_TRUE(dispatch->Parked());
    EXPECT_EQ(dispatch->Answers(), 0);
    // The poller comes back for what waits: the dispatch goes on.
    auto poll = AdoptRef(new ParkableCall());
    bool parked = true;
    IKQList* events = m_manager->AwaitEvents(KQSTR("slow"), 60, poll, parked);
    ASSERT_FALSE(parked);
    EXPECT_EQ(Texts(events), std::vector<std::string>(texts.begin(), texts.end() - 1));
    EXPECT_EQ(dispatch->Answers(), 1);
    EXPECT_EQ(dispatch->Answer(), DispatchAnswer());
    // Nothing was lost or taken twice, and the next dispatch does not wait.
    auto next = DispatchCall();
    EXPECT_FALSE(PacedDispatch(texts.back(), next));
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("slow"), 0)), std::vector<std::string> { texts.back() });
}

TEST_F(ParkedPollTest, APollerThatDoesNotComeBackHoldsOneDispatchUntilItsLimitAndNoLaterOne)
{
    m_manager->SetPushBackLimit(std::chrono::milliseconds(20));
    Away("lost");
    std::vector<std::string> texts = Numbered(0, 2 * MERXEventQueueManager::kPushBackFrom + 4);
    auto at = texts.begin();
    Broadcast({ at, at + MERXEventQueueManager::kPushBackFrom });
    at += MERXEventQueueManager::kPushBackFrom;
    auto limited = DispatchCall();
    ASSERT_TRUE(PacedDispatch(*at++, limited));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return limited->Answers() > 0; }));
    EXPECT_EQ(limited->Answer(), DispatchAnswer());
    // It paces nobody until it polls again.
    auto free = DispatchCall();
    EXPECT_FALSE(PacedDispatch(*at++, free));
    EXPECT_EQ(free->Answers(), 0);
    EXPECT_FALSE(free->Parked());
    // Back: it has everything, in order, and paces its senders again.
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("lost"), 0)), std::vector<std::string>(texts.begin(), at));
    std::vector<std::string> again(at, at + MERXEventQueueManager::kPushBackFrom);
    at += MERXEventQueueManager::kPushBackFrom;
    Broadcast(again);
    auto paced = DispatchCall();
    m_manager->SetPushBackLimit(std::chrono::seconds(120));
    ASSERT_TRUE(PacedDispatch(*at++, paced));
    EXPECT_EQ(paced->Answers(), 0);
    // An agent about to quit lets every dispatch go at once.
    m_manager->ReleasePolls();
    EXPECT_EQ(paced->Answers(), 1);
    EXPECT_EQ(paced->Answer(), DispatchAnswer());
}

TEST_F(ParkedPollTest, PollersThatKeepUpAndTheSendersOwnQueueDoNotMakeADispatchWait)
{
    m_manager->SetPushBackLimit(std::chrono::seconds(120));
    auto waiting = AdoptRef(new ParkableCall());
    ASSERT_TRUE(Park("up", waiting));
    Away("self");
    std::vector<std::string> texts = Numbered(0, MERXEventQueueManager::kPushBackFrom + 1);
    for (const std::string& text : texts) {
        auto dispatch = DispatchCall();
        EXPECT_FALSE(PacedDispatch(text, dispatch, "self")) << text;
    }
    EXPECT_EQ(waiting->Answer(), ExpectedAnswer({ "event 0" }, "self"));
    // A call that cannot be parked is answered at once, as ever.
    auto plain = AdoptRef(new kqtest::FakeCall("merx.dispatchevent", IKQMutableMap::Map()));
    IMERXEventQueueManager::PacedDispatch pacing(m_manager.Get());
    m_manager->HandleEvent(GlobalEvent("from elsewhere"));
    EXPECT_FALSE(pacing.ParkIfBehind(plain, DispatchResults()));
    texts.push_back("from elsewhere");
    // The sender's own queue kept all of its events, as did the other.
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("self"), 0)), texts);
    EXPECT_EQ(Texts(m_manager->PollEvents(KQSTR("up"), 0)), std::vector<std::string>(texts.begin() + 1, texts.end()));
}

}
