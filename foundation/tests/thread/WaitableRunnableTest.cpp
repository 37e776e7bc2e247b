/*
 * Tests IKQWaitableRunnable::Wrap, which wraps a runnable so another thread can Wait until it has
 * run. Wait blocks until Run has finished on another thread. Run is allowed only once. Wait from
 * inside the running target fails instead of deadlocking, and a throwing target still releases
 * waiters. Runner threads are held at a Gate until the test is ready to wait, then joined.
 */
#include "ThreadTestSupport.h"

#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/IKQWaitableRunnable.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;
using namespace kqfoundation::thread;

namespace {

class WaitableRunnableTest : public kqtest::PoolTest { };

TEST_F(WaitableRunnableTest, WaitBlocksUntilAnotherThreadHasRunIt)
{
    std::atomic<bool> ran { false };
    kqtest::Gate start;
    IKQRunnable* target = MakeRunnable([&] { ran = true; });
    // The Ref keeps the wrapper alive while the runner thread uses it.
    Ref<IKQWaitableRunnable> waitable = IKQWaitableRunnable::Wrap(target);
    EXPECT_EQ(waitable->GetTargetRunnable(), target);
    IKQThread* runner = IKQThread::Spawn(MakeRunnable([&] {
        start.Pass();
        waitable->Run();
    }), KQSTR("runner"), 0, false);
    start.Open();
    // Returns only after the runner's Run has finished, so `ran` must be set.
    waitable->Wait();
    EXPECT_TRUE(ran);
    waitable->Wait(); // Done: returns at once.
    runner->JoinUntilThreadTerminates();
}

TEST_F(WaitableRunnableTest, RunsOnlyOnce)
{
    int runs = 0;
    IKQWaitableRunnable* waitable = IKQWaitableRunnable::Wrap(MakeRunnable([&] { ++runs; }));
    waitable->Run();
    // A second Run throws "Already Running", and the target is not run again, so `runs` stays 1.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { waitable->Run(); }), "Already Running");
    EXPECT_EQ(runs, 1);
}

TEST_F(WaitableRunnableTest, RunningItFromInsideItselfIsRefused)
{
    IKQWaitableRunnable* waitable = nullptr;
    std::string message;
    waitable = IKQWaitableRunnable::Wrap(MakeRunnable([&] {
        // Run called from inside the target, while it is running, is refused with the same
        // message.
        message = kqtest::MessageOf<base::KQIllegalState>([&] { waitable->Run(); });
    }));
    waitable->Run();
    EXPECT_EQ(message, "Already Running");
}

TEST_F(WaitableRunnableTest, WaitingOnTheExecutingThreadIsADeadlockPrevented)
{
    IKQWaitableRunnable* waitable = nullptr;
    std::string message;
    waitable = IKQWaitableRunnable::Wrap(MakeRunnable([&] {
        // Waiting from inside the target would wait for itself; Wait throws instead.
        message = kqtest::MessageOf<base::KQIllegalState>([&] { waitable->Wait(); });
    }));
    waitable->Run();
    EXPECT_EQ(message, "Deadlock prevented");
}

TEST_F(WaitableRunnableTest, AFailingTargetStillReleasesTheWaiters)
{
    kqtest::Gate start;
    std::string runnerSaw;
    Ref<IKQWaitableRunnable> waitable = IKQWaitableRunnable::Wrap(MakeRunnable([] {
        base::KQIllegalArgument::Throw("target failed");
    }));
    IKQThread* runner = IKQThread::Spawn(MakeRunnable([&] {
        start.Pass();
        // The target's exception passes out of Run to the runner.
        runnerSaw = kqtest::MessageOf<base::KQIllegalArgument>([&] { waitable->Run(); });
    }), KQSTR("runner"), 0, false);
    start.Open();
    // Returns even though the target failed.
    waitable->Wait();
    runner->JoinUntilThreadTerminates();
    EXPECT_EQ(runnerSaw, "target failed");
    // A failed run still counts as run, so a second Run is refused.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { waitable->Run(); }), "Already Running");
}

TEST_F(WaitableRunnableTest, WrapNeedsARunnable)
{
    kqtest::MessageOf<base::KQNullPtr>([] { IKQWaitableRunnable::Wrap(nullptr); });
}

}
