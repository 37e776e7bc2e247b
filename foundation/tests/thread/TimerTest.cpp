/*
 * Tests timers made with IKQTimer::Timer on a spawned thread: firing order, validity of one-shot
 * and repeating timers, disposal, exceptions, direct Fire and retention of member invocations.
 * Each body runs through OnLoopThread, which spawns a "timers" thread and joins it. Captured
 * locals are therefore read only after the thread has ended. The timers are never added to a loop
 * explicitly, yet fire when that thread's IKQRunLoop::Current() runs. Each loop is ended by a
 * callback calling Stop, with RunFor(30) as the bound.
 */
#include "ThreadTestSupport.h"

#include <stdexcept>

#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/system/IKQTimer.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;
using namespace kqfoundation::system;
using namespace kqfoundation::thread;

namespace {

class TimerTest : public kqtest::PoolTest {
protected:
    // Runs `body` on a thread of its own, whose loop it may set up and run.
    template<class Body> void OnLoopThread(Body body)
    {
        // The join keeps the captured references valid for the whole body. A body must stop its
        // loop, or it runs until RunFor's bound.
        IKQThread::Spawn(MakeRunnable(body), KQSTR("timers"), 0, false)->JoinUntilThreadTerminates();
    }
};

// Wraps a lambda taking the firing IKQTimer* into the invocation type Timer expects.
template<class Callback> base::IKQInvocation<IKQTimer>* Call(Callback callback)
{
    return base::MakeInvocation<IKQTimer>(callback);
}

TEST_F(TimerTest, TimersFireInTheOrderOfTheirFireTimes)
{
    std::vector<int> order;
    bool stopped = false;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        // Created out of order at 0.03, 0.01 and 0.02. They must fire by fire time, and the last
        // one stops the loop.
        IKQTimer::Timer(0.03, Call([&](IKQTimer*) {
            order.push_back(30);
            loop->Stop();
        }), false);
        IKQTimer::Timer(0.01, Call([&](IKQTimer*) { order.push_back(10); }), false);
        IKQTimer::Timer(0.02, Call([&](IKQTimer*) { order.push_back(20); }), false);
        // The scheduled runnable runs before any timer comes due, so 0 comes first in `order`.
        loop->Schedule(MakeRunnable([&] { order.push_back(0); }), false);
        stopped = loop->RunFor(30);
    });
    EXPECT_EQ(order, (std::vector<int> { 0, 10, 20, 30 }));
    // RunFor returns true when the loop ended through Stop rather than by its bound.
    EXPECT_TRUE(stopped);
}

TEST_F(TimerTest, AOneShotTimerIsValidUntilItHasFired)
{
    bool validWhileFiring = false;
    bool validBefore = false;
    bool validAfter = true;
    double interval = -1;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        // The Ref keeps the timer alive so IsValid can be asked after it fired.
        Ref<IKQTimer> timer = IKQTimer::Timer(0.001, Call([&](IKQTimer* self) {
            validWhileFiring = self->IsValid();
            loop->Stop();
        }), false);
        validBefore = timer->IsValid();
        interval = timer->Interval();
        loop->RunFor(30);
        validAfter = timer->IsValid();
    });
    EXPECT_TRUE(validBefore);
    EXPECT_TRUE(validWhileFiring);
    EXPECT_FALSE(validAfter);
    // A one-shot timer reports interval 0.0, though it was created with a delay of 0.001.
    EXPECT_EQ(interval, 0.0);
}

TEST_F(TimerTest, ARepeatingTimerFiresUntilDisposed)
{
    int fired = 0;
    double interval = 0;
    bool validAfter = true;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        Ref<IKQTimer> ticker = IKQTimer::Timer(0.002, Call([&](IKQTimer* self) {
            // On the third tick the timer disposes itself. A one-shot 0.05 later stops the loop,
            // leaving time for about 25 more ticks if disposal failed.
            if (++fired == 3) {
                self->Dispose();
                // Enough time for several more ticks, had the dispose not worked.
                IKQTimer::Timer(0.05, Call([&](IKQTimer*) { loop->Stop(); }), false);
            }
        }), true);
        interval = ticker->Interval();
        loop->RunFor(30);
        validAfter = ticker->IsValid();
    });
    EXPECT_EQ(fired, 3);
    // A repeating timer reports its period as the interval.
    EXPECT_EQ(interval, 0.002);
    EXPECT_FALSE(validAfter);
}

TEST_F(TimerTest, ADisposedTimerNeverFires)
{
    bool fired = false;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        IKQTimer* timer = IKQTimer::Timer(0.001, Call([&](IKQTimer*) { fired = true; }), false);
        // Disposed before the loop runs: it turns invalid at once and its callback never runs.
        timer->Dispose();
        EXPECT_FALSE(timer->IsValid());
        // Keeps the loop running long enough that the disposed timer would have fired.
        IKQTimer::Timer(0.02, Call([&](IKQTimer*) { loop->Stop(); }), false);
        loop->RunFor(30);
    });
    EXPECT_FALSE(fired);
}

TEST_F(TimerTest, ALibraryExceptionInATimerIsLoggedAndTheLoopGoesOn)
{
    kqtest::CapturedLog log;
    bool laterFired = false;
    bool stopped = false;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        // A library exception thrown from a due timer is logged at ERROR. The loop goes on to the
        // next timer, which stops it.
        IKQTimer::Timer(0.0, Call([](IKQTimer*) { base::KQIllegalState::Throw("timer failure %d", 1); }), false);
        IKQTimer::Timer(0.01, Call([&](IKQTimer*) {
            laterFired = true;
            loop->Stop();
        }), false);
        stopped = loop->RunFor(30);
    });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(laterFired);
    EXPECT_TRUE(log->Contains("ERROR kqfoundation::base::KQIllegalState: timer failure 1"))
        << ::testing::PrintToString(log->Lines());
}

TEST_F(TimerTest, OtherExceptionsLeaveTheLoopWhichStaysUsable)
{
    std::string caught;
    bool laterRan = false;
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        // This non-library exception leaves RunFor and reaches the caller.
        IKQTimer::Timer(0.0, Call([](IKQTimer*) { throw std::runtime_error("not ours"); }), false);
        try {
            loop->RunFor(30);
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        // The same loop can be scheduled on and run again after the exception.
        loop->Schedule(MakeRunnable([&] {
            laterRan = true;
            loop->Stop();
        }), false);
        loop->RunFor(30);
    });
    EXPECT_EQ(caught, "not ours");
    EXPECT_TRUE(laterRan);
}

TEST_F(TimerTest, FireCallsTheInvocationDirectly)
{
    int calls = 0;
    IKQTimer* seen = nullptr;
    OnLoopThread([&] {
        // Due in an hour, so it never fires by itself; the loop is never run here.
        IKQTimer* timer = IKQTimer::Timer(3600, Call([&](IKQTimer* self) {
            ++calls;
            seen = self;
        }), false);
        // Fire calls the invocation at once, with the timer as its argument.
        timer->Fire();
        EXPECT_EQ(seen, timer);
        timer->Dispose();
        timer->Fire(); // Disposed: the invocation is gone.
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, MemberInvocationsRetainTheirTarget)
{
    class Counter final : public IKQType {
    public:
        void Tick(IKQTimer*) { ++ticks; }
        int ticks = 0;
    };
    auto counter = AdoptRef(new Counter());
    OnLoopThread([&] {
        IKQRunLoop* loop = IKQRunLoop::Current();
        IKQTimer::Timer(0.0, base::MakeInvocation(counter.Get(), &Counter::Tick), false);
        // One reference from AdoptRef and one from the invocation.
        EXPECT_EQ(counter->RetainCount(), 2); // Ours and the invocation's.
        IKQTimer::Timer(0.01, Call([&](IKQTimer*) { loop->Stop(); }), false);
        loop->RunFor(30);
    });
    EXPECT_EQ(counter->ticks, 1);
    // Tick ran once for the 0.0 one-shot. Afterwards the count is back to 1, as the existing
    // comment says.
    EXPECT_EQ(counter->RetainCount(), 1); // The fired one-shot let go of its invocation.
}

TEST_F(TimerTest, TimerNeedsAnInvocation)
{
    // A null invocation must fail with KQNullPtr; the call is made on a loop thread like the
    // others.
    OnLoopThread([] { kqtest::MessageOf<base::KQNullPtr>([] { IKQTimer::Timer(1, nullptr, false); }); });
}

}
