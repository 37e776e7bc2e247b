/*
 * Tests per-thread run loops: each thread's Current loop, scheduling runnables onto it with or
 * without waiting, stopping it, and the main and GUI loops. LoopThread starts a worker that
 * publishes its Current loop through an atomic and runs it until the helper is destroyed, which
 * gives tests a loop on another thread. Many tests run their code inside IKQThread::Spawn and join
 * at once, so that thread's loop starts fresh. A Schedule with waiting then acts as a barrier,
 * because everything queued before it has run when it returns.
 */
#include "ThreadTestSupport.h"

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/system/IKQTimer.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;
using namespace kqfoundation::system;
using namespace kqfoundation::thread;
using kqtest::WaitUntil;

namespace {

class RunLoopTest : public kqtest::PoolTest { };

// A thread running its own loop until the test ends.
class LoopThread {
public:
    LoopThread()
    {
        // The runnable captures this, so the object must outlive the thread, which the join in the
        // destructor ensures.
        m_thread = IKQThread::Spawn(MakeRunnable([this] {
            IKQRunLoop* loop = IKQRunLoop::Current();
            // Written before m_published is stored, so the atomic store also makes the id visible
            // to the constructing thread.
            m_threadId = std::this_thread::get_id();
            m_published = loop;
            loop->Run();
        }), KQSTR("loop"), 0, false);
        // Blocks until the worker publishes its loop, then holds it in a Ref so it stays valid
        // until Stop.
        EXPECT_TRUE(WaitUntil([this] { return m_published.load() != nullptr; }));
        m_loop = m_published.load();
    }
    ~LoopThread()
    {
        // Stop comes before the join; otherwise the join would wait on a Run that never returns.
        m_loop->Stop();
        m_thread->JoinUntilThreadTerminates();
    }

    IKQRunLoop* Loop() { return m_loop.Get(); }
    IKQThread* Thread() { return m_thread.Get(); }
    std::thread::id ThreadId() const { return m_threadId; }

private:
    Ref<IKQThread> m_thread;
    Ref<IKQRunLoop> m_loop;
    std::atomic<IKQRunLoop*> m_published { nullptr };
    std::thread::id m_threadId;
};

TEST_F(RunLoopTest, ScheduleWithWaitOnTheCallersOwnLoopRunsAtOnce)
{
    bool ran = false;
    // On the caller's own loop, a waiting schedule runs the runnable right away instead of
    // queueing it, since nothing else would run this loop while the caller waits.
    IKQRunLoop::Current()->Schedule(MakeRunnable([&] { ran = true; }), true);
    EXPECT_TRUE(ran);

    bool ranOnWorker = false;
    IKQThread::Spawn(MakeRunnable([&] {
        IKQRunLoop::Current()->Schedule(MakeRunnable([&] { ranOnWorker = true; }), true);
        EXPECT_TRUE(ranOnWorker);
    }), KQSTR("own-loop"), 0, false)->JoinUntilThreadTerminates();
    EXPECT_TRUE(ranOnWorker);
}

TEST_F(RunLoopTest, ScheduleWithoutWaitRunsWhenTheLoopRuns)
{
    std::vector<std::string> events;
    bool stopped = false;
    IKQThread::Spawn(MakeRunnable([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        loop->Schedule(MakeRunnable([&] {
            events.push_back("ran");
            loop->Stop();
        }), false);
        events.push_back("queued");
        // The queued runnable runs only once RunFor runs, which is why "queued" comes first.
        // RunFor returns true when a Stop ends it and false when its time runs out.
        stopped = loop->RunFor(30);
    }), KQSTR("queue"), 0, false)->JoinUntilThreadTerminates();
    EXPECT_EQ(events, (std::vector<std::string> { "queued", "ran" }));
    EXPECT_TRUE(stopped);
}

TEST_F(RunLoopTest, ScheduleWithWaitFromAnotherThreadBlocksUntilTheLoopRanIt)
{
    LoopThread loopThread;
    std::thread::id ranOn;
    // Waiting makes this call return only after the loop thread has run the runnable, so ranOn can
    // be read here.
    loopThread.Loop()->Schedule(MakeRunnable([&] { ranOn = std::this_thread::get_id(); }), true);
    EXPECT_EQ(ranOn, loopThread.ThreadId());
}

TEST_F(RunLoopTest, QueuedRunnablesRunInTheOrderTheyWereScheduled)
{
    LoopThread loopThread;
    std::vector<int> order; // Touched only on the loop thread until the final wait returns.
    for (int i = 0; i < 200; ++i)
        loopThread.Loop()->Schedule(MakeRunnable([&order, i] { order.push_back(i); }), false);
    // The empty waiting runnable is queued after all 200, so when it returns the earlier ones have
    // run and order can be read on this thread.
    loopThread.Loop()->Schedule(MakeRunnable([] { }), true);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST_F(RunLoopTest, ManyProducersFeedOneLoop)
{
    LoopThread loopThread;
    int counter = 0; // Only the loop thread touches it.
    std::vector<Ref<IKQThread>> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back(IKQThread::Spawn(MakeRunnable([&] {
            for (int i = 0; i < 500; ++i) {
                // Each iteration has its own pool, so the objects made for each schedule are
                // released as it goes.
                base::AutoReleasePoolScope pool;
                // Every 50th schedule waits, which mixes blocking and queued calls from four
                // threads: 4 x 500 = 2000 increments.
                loopThread.Loop()->Schedule(MakeRunnable([&] { ++counter; }), i % 50 == 0);
            }
        }), KQSTR("producer"), 0, false));
    }
    for (auto& producer : producers)
        producer->JoinUntilThreadTerminates();
    int seen = 0;
    // Joining the producers does not mean their queued runnables have run; this final waiting
    // schedule runs after them, on the loop thread that owns counter.
    loopThread.Loop()->Schedule(MakeRunnable([&] { seen = counter; }), true);
    EXPECT_EQ(seen, 2000);
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsRun)
{
    std::atomic<IKQRunLoop*> published { nullptr };
    std::atomic<bool> returned { false };
    Ref<IKQThread> thread = IKQThread::Spawn(MakeRunnable([&] {
        published = IKQRunLoop::Current();
        IKQRunLoop::Current()->Run();
        returned = true;
    }), KQSTR("stoppable"), 0, false);
    ASSERT_TRUE(WaitUntil([&] { return published.load() != nullptr; }));
    published.load()->Stop();
    // Join(30) returns false if the time runs out, so a Stop that never lands fails the test
    // instead of hanging it.
    EXPECT_TRUE(thread->Join(30));
    EXPECT_TRUE(returned);
    thread->JoinUntilThreadTerminates();
}

TEST_F(RunLoopTest, AStopBeforeRunMakesTheNextRunReturnAtOnce)
{
    bool stopped = false;
    bool secondStopped = true;
    IKQThread::Spawn(MakeRunnable([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        // A Stop while the loop is not running is remembered and used up by the next run.
        loop->Stop();
        stopped = loop->RunFor(30);
        secondStopped = loop->RunFor(0.001); // The stop was used up.
    }), KQSTR("early-stop"), 0, false)->JoinUntilThreadTerminates();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(secondStopped);
}

TEST_F(RunLoopTest, OnlyTheOwningThreadRunsALoop)
{
    LoopThread loopThread;
    // Both Run and RunFor are refused on any thread but the loop's owner.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { loopThread.Loop()->Run(); }), "Run loop of another thread");
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { loopThread.Loop()->RunFor(1); }), "Run loop of another thread");
}

TEST_F(RunLoopTest, ScheduleNeedsARunnable)
{
    kqtest::MessageOf<base::KQNullPtr>([] { IKQRunLoop::Current()->Schedule(nullptr, false); });
    kqtest::MessageOf<base::KQNullPtr>([] { IKQRunLoop::RunOnMainThread(nullptr, true); });
}

TEST_F(RunLoopTest, SchedulingOntoTheLoopOfAnEndedThreadFails)
{
    Ref<IKQRunLoop> orphan;
    // The thread ends without running its loop, and the Ref keeps the loop object alive after it.
    IKQThread::Spawn(MakeRunnable([&] { orphan = IKQRunLoop::Current(); }), KQSTR("gone"), 0, false)
        ->JoinUntilThreadTerminates();
    bool ran = false;
    IKQRunnable* runnable = MakeRunnable([&] { ran = true; });
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { orphan->Schedule(runnable, false); }), "Run loop has ended");
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { orphan->Schedule(runnable, true); }), "Run loop has ended");
    // Neither failed call ran the runnable.
    EXPECT_FALSE(ran);
}

TEST_F(RunLoopTest, AWaiterIsReleasedWhenTheLoopsThreadEndsWithoutRunningIt)
{
    std::atomic<IKQRunLoop*> published { nullptr };
    kqtest::Gate end;
    Ref<IKQThread> owner = IKQThread::Spawn(MakeRunnable([&] {
        published = IKQRunLoop::Current();
        // The owner waits here with its loop never run until the test opens the gate, then ends.
        end.Pass(); // Never runs its loop.
    }), KQSTR("idle-owner"), 0, false);
    ASSERT_TRUE(WaitUntil([&] { return published.load() != nullptr; }));
    Ref<IKQRunLoop> loop = published.load();

    std::atomic<bool> ran { false };
    std::string message;
    std::atomic<bool> scheduling { false };
    Ref<IKQThread> waiter = IKQThread::Spawn(MakeRunnable([&] {
        scheduling = true;
        message = kqtest::MessageOf<base::KQIllegalState>([&] { loop->Schedule(MakeRunnable([&] { ran = true; }), true); });
    }), KQSTR("waiter"), 0, false);
    // scheduling is set just before Schedule. Whether the waiter is already blocked in Schedule or
    // gets there after the owner has ended, the call must fail with the same message.
    ASSERT_TRUE(WaitUntil([&] { return scheduling.load(); }));
    end.Open();
    owner->JoinUntilThreadTerminates();
    ASSERT_TRUE(waiter->Join(30));
    waiter->JoinUntilThreadTerminates();
    EXPECT_EQ(message, "Run loop has ended");
    EXPECT_FALSE(ran);
}

TEST_F(RunLoopTest, SomethingElseUnderTheLoopKeyIsABadCast)
{
    std::string message;
    IKQThread::Spawn(MakeRunnable([&] {
        // The loop is kept in the thread-local map under this key, so a string stored there makes
        // Current's cast fail.
        IKQThread::Self()->ThreadLocalMap()->Set(KQSTR("kqfoundation::system::IKQRunLoop"), KQSTR("not a loop"));
        message = kqtest::MessageOf<base::KQBadCast>([] { IKQRunLoop::Current(); });
    }), KQSTR("bad-cast"), 0, false)->JoinUntilThreadTerminates();
    EXPECT_NE(message.find("Cannot cast <"), std::string::npos) << message;
}

TEST_F(RunLoopTest, TheMainLoopIsTheMainThreadsCurrentLoopFromEveryThread)
{
    ASSERT_TRUE(IKQThread::IsMain());
    IKQRunLoop* fromWorker = nullptr;
    IKQThread::Spawn(MakeRunnable([&] { fromWorker = IKQRunLoop::Main(); }), KQSTR("asker"), 0, false)
        ->JoinUntilThreadTerminates();
    // Main returns the main thread's loop even when asked from a worker.
    EXPECT_EQ(fromWorker, IKQRunLoop::Current());
    EXPECT_EQ(IKQRunLoop::Main(), IKQRunLoop::Current());
}

TEST_F(RunLoopTest, RunOnMainThreadAndTheGUILoopUntilQuit)
{
    ASSERT_TRUE(IKQThread::IsMain());
    std::atomic<bool> watchdogFired { false };
    // Bounds the test should QuitGUILoop never arrive.
    Ref<IKQTimer> watchdog = IKQTimer::Timer(30, base::MakeInvocation<IKQTimer>([&](IKQTimer*) {
        watchdogFired = true;
        IKQRunLoop::Main()->Stop();
    }), false);

    bool ranOnMain = false;
    Ref<IKQThread> worker = IKQThread::Spawn(MakeRunnable([&] {
        // The worker blocks until the main thread, running the GUI loop, has run the runnable;
        // only then does it quit that loop.
        IKQRunLoop::RunOnMainThread(MakeRunnable([&] { ranOnMain = IKQThread::IsMain(); }), true);
        IKQRunLoop::QuitGUILoop();
    }), KQSTR("gui-client"), 0, false);
    IKQRunLoop::RunGUILoop();
    // The timer is disposed so it cannot fire later, after this test has ended.
    watchdog->Dispose();
    worker->JoinUntilThreadTerminates();
    EXPECT_FALSE(watchdogFired);
    EXPECT_TRUE(ranOnMain);
}

TEST_F(RunLoopTest, TheGUILoopBelongsToTheMainThread)
{
    std::string message;
    IKQThread::Spawn(MakeRunnable([&] {
        message = kqtest::MessageOf<base::KQIllegalState>([] { IKQRunLoop::RunGUILoop(); });
    }), KQSTR("not-main"), 0, false)->JoinUntilThreadTerminates();
    // Running the GUI loop off the main thread gives the same message as running another thread's
    // loop.
    EXPECT_EQ(message, "Run loop of another thread");
}

}
