// Event delivery through the real agent where it can break: a session with
// no poll waiting keeps its events for its next poll, and pollers that hang
// up while events are being sent to them cost nobody else an event.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQMutableMap.h>

#include "AgentTree.h"
#include "EventExchange.h"

using namespace ostrel_bench;
using namespace kqfoundation;

namespace {

class EventDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tree = std::make_unique<AgentTree>("agent_delivery_test_", OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
        m_agent = m_tree->StartAgent({ { "OSTREL_IDLE_CHECK_SECONDS", "600" }, { "HOME", m_tree->Home() } });
        ASSERT_TRUE(WaitUntilServing(m_tree->CtrlPipe(), 20));
    }
    void TearDown() override
    {
        m_agent.Stop();
        m_tree.reset();
    }

    // One "merx.waitforevent" of `session` on `service`: the stamps it brought.
    static std::vector<EventStamp> PollOnce(ncomm::INCService* service, const char* session)
    {
        base::AutoReleasePoolScope pool;
        ncomm::INCRequest* request = ncomm::INCRequest::Request(KQSTR("merx.waitforevent"));
        request->Params()->Set(KQSTR("kta.serviceId"), KQSTR("bench.ext"));
        request->Params()->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
        data::IKQMap* results = service->Execute(request)->Results();
        std::vector<EventStamp> stamps;
        auto* events = dynamic_cast<data::IKQList*>(results->Get(KQSTR("event")));
        for (int32_t i = 0; events && i < events->Count(); ++i) {
            EventStamp stamp;
            auto* event = dynamic_cast<data::IKQMap*>(events->Get(i));
            if (event && ParseStamp(event, stamp))
                stamps.push_back(stamp);
        }
        return stamps;
    }

    std::unique_ptr<AgentTree> m_tree;
    Child m_agent;
};

TEST_F(EventDeliveryTest, EventsThatComeWhileNoPollWaitsAreAllInTheNextPollsAnswer)
{
    base::AutoReleasePoolScope pool;
    Ref<ncomm::INCService> polling(AgentService(m_tree->CtrlPipe(), 1));
    Dispatcher dispatcher(m_tree->CtrlPipe(), "delivery-dispatcher");
    // The session's first poll makes its queue and waits; warm-up events
    // until it has been answered.
    auto first = std::async(std::launch::async, [&] { return PollOnce(polling, "delivery-session"); });
    uint64_t warmUp = 0;
    ASSERT_TRUE(WaitUntil([&] {
        dispatcher.Dispatch({ kWarmUpDispatcher, warmUp++, NowNs() });
        return first.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    }, 20));
    EXPECT_FALSE(first.get().empty());
    // Now no poll waits: these stay queued.
    constexpr uint64_t kQueued = 10;
    for (uint64_t i = 0; i < kQueued; ++i)
        ASSERT_TRUE(dispatcher.Dispatch({ 0, i, NowNs() }));
    auto next = std::async(std::launch::async, [&] { return PollOnce(polling, "delivery-session"); });
    if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        polling->Dispose(true);
        FAIL() << "the poll did not answer with the queued events";
    }
    std::vector<uint64_t> sequences;
    for (const EventStamp& stamp : next.get()) {
        if (stamp.dispatcher == 0)
            sequences.push_back(stamp.sequence);
    }
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < kQueued; ++i)
        expected.push_back(i);
    EXPECT_EQ(sequences, expected);
    EXPECT_EQ(dispatcher.Failures(), 0);
    polling->Dispose(false);
}

TEST_F(EventDeliveryTest, PollersThatHangUpDuringDeliveryCostTheOthersNothing)
{
    constexpr int kStaying = 8;
    constexpr int kLeaving = 16;
    constexpr int kDispatchers = 2;
    constexpr long kPerDispatcher = 400;
    // Named once: the dispatching threads must not look up the user at once.
    const std::string pipe = m_tree->CtrlPipe();
    // `count` pollers named `prefix`-<n>, each noting what it gets in a ledger of its own.
    auto startPollers = [&](int count, const std::string& prefix, std::vector<std::unique_ptr<Ledger>>& ledgers,
                            std::vector<std::unique_ptr<Poller>>& pollers) {
        for (int i = 0; i < count; ++i) {
            ledgers.push_back(std::make_unique<Ledger>(kDispatchers, kPerDispatcher));
            Ledger* ledger = ledgers.back().get();
            pollers.push_back(std::make_unique<Poller>(pipe, prefix + "-" + std::to_string(i),
                [ledger](const EventStamp& stamp, int64_t) { ledger->Note(stamp); }));
        }
    };
    std::vector<std::unique_ptr<Ledger>> ledgers;
    std::vector<std::unique_ptr<Poller>> staying;
    startPollers(kStaying, "staying", ledgers, staying);
    std::vector<std::unique_ptr<Ledger>> leavingLedgers;
    std::vector<std::unique_ptr<Poller>> leaving;
    startPollers(kLeaving, "leaving", leavingLedgers, leaving);
    {
        Dispatcher warmer(pipe, "warm-up");
        ASSERT_TRUE(WarmUp(warmer, ledgers));
        ASSERT_TRUE(WarmUp(warmer, leavingLedgers));
    }
    std::vector<std::thread> threads;
    for (int d = 0; d < kDispatchers; ++d) {
        threads.emplace_back([&, d] {
            Dispatcher dispatcher(pipe, "dispatcher-" + std::to_string(d));
            for (long seq = 0; seq < kPerDispatcher; ++seq)
                dispatcher.Dispatch({ d, static_cast<uint64_t>(seq), NowNs() });
        });
    }
    // The leaving pollers hang up one by one while the events flow; each
    // abort closes a connection whose poll is parked or being answered.
    for (auto& poller : leaving) {
        SleepNs(2000000);
        poller->Stop();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& ledger : ledgers) {
            if (!ledger->Complete())
                return false;
        }
        return true;
    }, 30));
    for (auto& poller : staying)
        poller->Stop();
    for (int i = 0; i < kStaying; ++i) {
        SCOPED_TRACE("staying poller " + std::to_string(i));
        EXPECT_EQ(ledgers[i]->Received(), kDispatchers * kPerDispatcher);
        EXPECT_EQ(ledgers[i]->Missing(), 0);
        EXPECT_EQ(ledgers[i]->Disorder(), 0);
        EXPECT_EQ(staying[i]->Failures(), 0);
    }
    // What the leaving ones got before they went was in order too.
    for (const auto& ledger : leavingLedgers)
        EXPECT_EQ(ledger->Disorder(), 0);
    EXPECT_TRUE(ProcessAlive(m_agent.Pid()));
    // And the agent still serves a newcomer.
    Ledger fresh(1, 1);
    Poller newcomer(pipe, "newcomer", [&](const EventStamp& stamp, int64_t) { fresh.Note(stamp); });
    Dispatcher dispatcher(pipe, "late-dispatcher");
    uint64_t sequence = 0;
    EXPECT_TRUE(WaitUntil([&] {
        dispatcher.Dispatch({ kWarmUpDispatcher, sequence++, NowNs() });
        SleepNs(20000000);
        return fresh.Warm();
    }, 20));
    newcomer.Stop();
}

}
