#include "ThreadTestSupport.h"

#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;
using namespace kqfoundation::thread;
using kqtest::WaitUntil;

namespace {

class MonitorTest : public kqtest::PoolTest { };

TEST_F(MonitorTest, ReentrantEntriesExcludeOtherThreads)
{
    // A plain counter: only the monitor keeps the increments from racing.
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 20000;
    int counter = 0;
    std::vector<Ref<IKQThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(IKQThread::Spawn(MakeRunnable([&] {
            for (int i = 0; i < kRounds; ++i) {
                KQSynchronized outer(&counter);
                KQSynchronized inner(&counter); // Same thread, same key: re-entered.
                ++counter;
            }
        }), KQSTR("counter"), 0, false));
    }
    for (auto& thread : threads)
        thread->JoinUntilThreadTerminates();
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(MonitorTest, ManyKeysAtOnceBeyondThePreparedRecords)
{
    int keys[40];
    {
        std::vector<std::unique_ptr<KQSynchronized>> held;
        for (int& key : keys)
            held.push_back(std::make_unique<KQSynchronized>(&key));
        // Every key is held here; another thread must still get a fresh one.
        int other = 0;
        IKQThread::Spawn(MakeRunnable([&] {
            KQSynchronized sync(&other);
            ++other;
        }), KQSTR("other-key"), 0, false)->JoinUntilThreadTerminates();
        EXPECT_EQ(other, 1);
    }
    // Released: another thread can take every one of them.
    int taken = 0;
    IKQThread::Spawn(MakeRunnable([&] {
        for (int& key : keys) {
            KQSynchronized sync(&key);
            ++taken;
        }
    }), KQSTR("taker"), 0, false)->JoinUntilThreadTerminates();
    EXPECT_EQ(taken, 40);
}

TEST_F(MonitorTest, WaitReleasesEveryLevelAndNotifyAllWakesWaitersOnOtherThreads)
{
    int key = 0;
    bool ready = false; // Guarded by the monitor of `key`.
    std::atomic<int> waiting { 0 };
    std::atomic<int> woken { 0 };
    std::vector<Ref<IKQThread>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back(IKQThread::Spawn(MakeRunnable([&] {
            KQSynchronized outer(&key);
            KQSynchronized inner(&key);
            ++waiting;
            while (!ready)
                inner.Wait();
            ++woken;
        }), KQSTR("waiter"), 0, false));
    }
    ASSERT_TRUE(WaitUntil([&] { return waiting == 3; }));

    // Entering from here proves the waiters let go of both levels.
    std::atomic<bool> entered { false };
    std::thread notifier([&] {
        KQSynchronized sync(&key);
        entered = true;
        ready = true;
        sync.NotifyAll();
    });
    bool notified = WaitUntil([&] { return entered.load(); });
    if (!notified) {
        notifier.detach();
        FAIL() << "a waiter kept the monitor";
    }
    notifier.join();
    for (auto& waiter : waiters)
        waiter->JoinUntilThreadTerminates();
    EXPECT_EQ(woken, 3);
}

TEST_F(MonitorTest, LevelsAreRestoredAfterAWait)
{
    int key = 0;
    std::atomic<bool> outerLeaving { false };
    std::atomic<bool> enteredEarly { false };
    std::atomic<bool> otherEntered { false };
    std::thread other;
    {
        KQSynchronized outer(&key);
        {
            KQSynchronized inner(&key);
            inner.WaitFor(0.001); // Times out: not an error.
        }
        // Still held at the outer level: the other thread gets in only after it.
        other = std::thread([&] {
            KQSynchronized sync(&key);
            enteredEarly = !outerLeaving;
            otherEntered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // A chance to get in too early.
        outerLeaving = true;
    }
    if (!WaitUntil([&] { return otherEntered.load(); })) {
        other.detach();
        FAIL() << "the monitor was never released";
    }
    other.join();
    EXPECT_FALSE(enteredEarly);
}

TEST_F(MonitorTest, TimedWaitReturnsWithoutANotification)
{
    int key = 0;
    KQSynchronized sync(&key);
    auto begin = std::chrono::steady_clock::now();
    sync.WaitFor(0.02);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
    sync.WaitFor(-1.0); // Nothing to wait for.
    sync.NotifyAll();   // Nobody waiting: harmless.
}

TEST_F(MonitorTest, NullKeyEntersNothing)
{
    EXPECT_EQ(IKQMonitor::Enter(nullptr), nullptr);
    KQSynchronized sync(nullptr);
    sync.NotifyAll();
    sync.WaitFor(10.0); // Returns at once: there is no monitor to wait on.
    sync.Wait();
}

TEST(MonitorDeathTest, AFailingMonitorOperationIsFatalAndNamesTheOperation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int key = 0;
            KQSynchronized sync(&key);
            // Waiting on a monitor another thread holds: the lock refuses.
            std::thread other([&] { sync.Wait(); });
            other.join();
        },
        "Fatal error in void kqfoundation::thread::KQSynchronized::Wait\\(\\)");
}

}
