/*
 * Tests spawning, naming, adopting, joining, prioritising and ending threads, plus per-thread maps
 * and sleeping through signals. Most tests spawn a worker with IKQThread::Spawn and a MakeRunnable
 * lambda. They call JoinUntilThreadTerminates before reading anything the lambda wrote, because
 * those captures are plain locals of the test. A kqtest::Gate holds a worker inside its runnable
 * while the test renames, reprioritises or inspects it. Spawn's third argument is 0 in most tests
 * and 100 in the tiny-stack test. Its fourth argument is true only for the detached test.
 */
#include "ThreadTestSupport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;
using namespace kqfoundation::thread;
using kqtest::Text;
using kqtest::WaitUntil;

namespace {

// Adds nothing to kqtest::PoolTest; it only gives these tests their own suite.
class ThreadTest : public kqtest::PoolTest { };

// Counts its destructions, so tests can see when a container let go.
class Tracked final : public IKQType {
public:
    explicit Tracked(std::atomic<int>& destroyed) : m_destroyed(destroyed) { }
    ~Tracked() override { ++m_destroyed; }

private:
    // Held by reference, so the counter must outlive every Tracked; tests keep it on their stack
    // until after the join.
    std::atomic<int>& m_destroyed;
};

// Reads the name the operating system holds for the calling thread, not IKQThread::Name(), so
// tests can compare the two. The buffer is zeroed first, so a failed call returns an empty string.
std::string PlatformName()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST_F(ThreadTest, SpawnRunsTheRunnableOnANamedThreadOfItsOwn)
{
    std::atomic<bool> ran { false };
    IKQThread* seenSelf = nullptr;
    std::string platformName;
    // Starts true so the check below passes only if the worker really wrote false.
    bool wasMain = true;
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] {
        seenSelf = IKQThread::Self();
        platformName = PlatformName();
        wasMain = IKQThread::IsMain();
        ran = true;
    }), KQSTR("worker"), 0, false);
    // Must come before the checks, since seenSelf, platformName and wasMain are written on the
    // worker without atomics.
    thread->JoinUntilThreadTerminates();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seenSelf, thread);
    EXPECT_EQ(platformName, "worker");
    EXPECT_FALSE(wasMain);
    // After the join the object still keeps its name and runnable, though the thread is no longer
    // alive.
    EXPECT_FALSE(thread->IsAlive());
    EXPECT_EQ(Text(thread->Name()), "worker");
    EXPECT_NE(thread->Runnable(), nullptr);
}

TEST_F(ThreadTest, PlatformNamesAreCutToTheKernelLimitAtACharacterBoundary)
{
    struct Row {
        const char* name;
        const char* expected;
    } rows[] = {
        { "kqfoundation-worker-thread", "kqfoundation-wo" },
        // 14 ASCII bytes, then a two-byte character that would straddle byte 15.
        { "abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn" },
        { "short", "short" },
    };
    for (const Row& row : rows) {
        std::string seen;
        IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] { seen = PlatformName(); }),
            data::IKQString::UTF8String(row.name), 0, false);
        // Joined inside the loop, so `seen` is written by only one worker at a time.
        thread->JoinUntilThreadTerminates();
        EXPECT_EQ(seen, row.expected) << row.name;
        EXPECT_EQ(Text(thread->Name()), row.name);
    }
}

TEST_F(ThreadTest, RenamingARunningThreadRenamesItAtThePlatformToo)
{
    // The worker waits here before reading its name, so SetName runs while the thread is alive.
    // Opening only after the rename guarantees the worker reads "after".
    kqtest::Gate renamed;
    std::string seen;
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] {
        renamed.Pass();
        seen = PlatformName();
    }), KQSTR("before"), 0, false);
    thread->SetName(KQSTR("after"));
    renamed.Open();
    thread->JoinUntilThreadTerminates();
    EXPECT_EQ(seen, "after");
    EXPECT_EQ(Text(thread->Name()), "after");
    // Renaming to null must fail with KQNullPtr.
    kqtest::MessageOf<base::KQNullPtr>([&] { thread->SetName(nullptr); });
}

TEST_F(ThreadTest, SpawnRequiresARunnableAndAName)
{
    // Made but never run; both Spawn calls below must fail with KQNullPtr before using it.
    IKQRunnable* runnable = MakeRunnable([] { });
    kqtest::MessageOf<base::KQNullPtr>([&] { IKQThread::Spawn(nullptr, KQSTR("x"), 0, false); });
    kqtest::MessageOf<base::KQNullPtr>([&] { IKQThread::Spawn(runnable, nullptr, 0, false); });
}

TEST_F(ThreadTest, TinyStackSizesAreRaised)
{
    std::atomic<bool> ran { false };
    // A stack size of 100 is requested; the test checks only that the runnable still ran.
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] { ran = true; }), KQSTR("tiny"), 100, false);
    thread->JoinUntilThreadTerminates();
    EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, MainThreadIsAdoptedAsMain)
{
    ASSERT_TRUE(IKQThread::IsMain()); // The test runner's own thread.
    // Self on the runner's thread returns the same object on every call. It is named "Main", is
    // alive and has no runnable.
    IKQThread* self = IKQThread::Self();
    EXPECT_EQ(Text(self->Name()), "Main");
    EXPECT_EQ(IKQThread::Self(), self);
    EXPECT_TRUE(self->IsAlive());
    EXPECT_EQ(self->Runnable(), nullptr);
}

TEST_F(ThreadTest, ForeignThreadsAreAdoptedWithConsecutiveNumbers)
{
    // Runs a std::thread that Spawn did not create and returns the name it is given on first
    // asking Self. The pool scope gives that foreign thread an autorelease pool.
    auto adoptedName = [] {
        std::string name;
        bool main = true;
        std::thread foreign([&] {
            base::AutoReleasePoolScope pool;
            name = Text(IKQThread::Self()->Name());
            main = IKQThread::IsMain();
        });
        foreign.join();
        EXPECT_FALSE(main);
        return name;
    };
    std::string first = adoptedName();
    std::string second = adoptedName();
    // rfind(prefix, 0) == 0 is a starts-with check. substr(9) skips the nine characters of
    // "KQThread-" to reach the number.
    ASSERT_EQ(first.rfind("KQThread-", 0), 0u) << first;
    ASSERT_EQ(second.rfind("KQThread-", 0), 0u) << second;
    // Consecutive numbers mean, for example, KQThread-4 then KQThread-5. This holds only if no
    // other thread is adopted between the two calls.
    EXPECT_EQ(std::stoi(second.substr(9)), std::stoi(first.substr(9)) + 1);
}

TEST_F(ThreadTest, AnAdoptedThreadObjectDiesWithItsThread)
{
    // The Ref keeps the adopted object alive after its thread has ended, so it can still be asked.
    Ref<IKQThread> adopted;
    std::thread foreign([&] {
        base::AutoReleasePoolScope pool;
        adopted = IKQThread::Self();
        EXPECT_TRUE(adopted->IsAlive());
    });
    foreign.join();
    EXPECT_FALSE(adopted->IsAlive());
    // The wait returns, but a platform join of the adopted thread fails with a KQSysError naming
    // pthread_join.
    adopted->Join(); // Returns: the thread has ended.
    EXPECT_TRUE(kqtest::MessageOf<system::KQSysError>([&] { adopted->JoinUntilThreadTerminates(); }).find("pthread_join") == 0);
}

TEST_F(ThreadTest, JoinOnTheThreadItselfReturnsAtOnce)
{
    std::atomic<bool> joinedSelf { false };
    std::atomic<bool> timedJoinedSelf { false };
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] {
        // Joining itself must return rather than wait for its own end. If it blocked, the worker
        // would never finish and the test's join would hang.
        IKQThread::Self()->Join();
        joinedSelf = true;
        timedJoinedSelf = IKQThread::Self()->Join(30.0);
    }), KQSTR("self-join"), 0, false);
    thread->JoinUntilThreadTerminates();
    EXPECT_TRUE(joinedSelf);
    EXPECT_TRUE(timedJoinedSelf);
}

TEST_F(ThreadTest, TimedJoinGivesUpWhileTheThreadRuns)
{
    kqtest::Gate finish;
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] { finish.Pass(); }), KQSTR("slow"), 0, false);
    // The worker is held at the gate, so a 0.01-second wait must time out and report false.
    EXPECT_FALSE(thread->Join(0.01));
    EXPECT_TRUE(thread->IsAlive());
    finish.Open();
    EXPECT_TRUE(thread->Join(30.0));
    EXPECT_FALSE(thread->IsAlive());
    // Only this first call joins at the platform; Join(30.0) above just waited for the end.
    thread->JoinUntilThreadTerminates();
    thread->JoinUntilThreadTerminates(); // A second platform join would be undefined: it is skipped.
}

TEST_F(ThreadTest, DetachedThreadsCanBeAwaitedButNotJoinedAtThePlatform)
{
    std::atomic<bool> ran { false };
    // Detached (last argument true). The Ref keeps the object alive for the checks that follow.
    Ref<IKQThread> thread = IKQThread::Spawn(MakeRunnable([&] { ran = true; }), KQSTR("detached"), 0, true);
    thread->Join();
    EXPECT_TRUE(ran);
    // Join still waited for the runnable, but the platform refuses to join a detached thread and
    // the KQSysError says so.
    std::string message = kqtest::MessageOf<system::KQSysError>([&] { thread->JoinUntilThreadTerminates(); });
    EXPECT_EQ(message.rfind("pthread_join() failed <22: ", 0), 0u) << message;
}

TEST_F(ThreadTest, PriorityOutsideTheUnitIntervalIsRejected)
{
    IKQThread* self = IKQThread::Self();
    // Accepted priorities lie in [0, 1]. The message prints the value with six decimals, so 1.5
    // reads "1.500000".
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([&] { self->SetPriority(1.5); }), "Bad priority: 1.500000");
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([&] { self->SetPriority(-0.25); }), "Bad priority: -0.250000");
}

TEST_F(ThreadTest, LoweringAThreadsPriorityIsVisibleThroughPriority)
{
    kqtest::Gate finish;
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] { finish.Pass(); }), KQSTR("lowly"), 0, false);
    // Read while the worker is held at the gate, so the thread still exists at the platform.
    double initial = thread->Priority();
    EXPECT_GE(initial, 0.0);
    EXPECT_LE(initial, 1.0);
    thread->SetPriority(0.0);
    EXPECT_EQ(thread->Priority(), 0.0);
    finish.Open();
    thread->JoinUntilThreadTerminates();
    // Once the thread has been joined, reading its priority fails at pthread_getschedparam.
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { thread->Priority(); }),
        "pthread_getschedparam() failed <3: No such process>");
}

TEST_F(ThreadTest, ExceptionsEndTheThreadAndAreLogged)
{
    // Routes default-log output into memory for this test only, so the checks below see what the
    // failing threads logged.
    kqtest::CapturedLog log;
    IKQThread* library = IKQThread::Spawn(MakeRunnable([] { base::KQIllegalState::Throw("broken %d", 7); }),
        KQSTR("failing"), 0, false);
    IKQThread* standard = IKQThread::Spawn(MakeRunnable([] { throw std::runtime_error("bad input"); }),
        KQSTR("failing-std"), 0, false);
    // Both are joined before the log is read, so each thread's lines are already in.
    library->JoinUntilThreadTerminates();
    standard->JoinUntilThreadTerminates();
    // A library exception gives two lines: a header naming the thread, then its class and
    // formatted message. A std::exception gives one line with what().
    EXPECT_TRUE(log->Contains("ERROR IKQException in thread \"failing\"")) << ::testing::PrintToString(log->Lines());
    EXPECT_TRUE(log->Contains("ERROR kqfoundation::base::KQIllegalState: broken 7"));
    EXPECT_TRUE(log->Contains("ERROR std::exception in thread \"failing-std\": bad input"));
    EXPECT_FALSE(library->IsAlive());
    EXPECT_FALSE(standard->IsAlive());
}

TEST_F(ThreadTest, ThreadLocalMapIsPerThreadAndClearedWhenTheRunnableReturns)
{
    std::atomic<int> destroyed { 0 };
    std::atomic<data::IKQMutableMap*> workerMap { nullptr };
    kqtest::Gate finish;
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] {
        data::IKQMutableMap* map = IKQThread::Self()->ThreadLocalMap();
        // The temporary Ref from AdoptRef is released at the end of this statement. The map's own
        // reference is then all that keeps the object alive, so `destroyed` staying 0 shows Set
        // retains it.
        map->Set(KQSTR("tracked"), AdoptRef(new Tracked(destroyed)).Get());
        // Atomic so the test thread can poll it with WaitUntil while the worker is still running.
        workerMap = map;
        finish.Pass();
    }), KQSTR("locals"), 0, false);
    ASSERT_TRUE(WaitUntil([&] { return workerMap != nullptr; }));
    // Checked while the worker is held at the gate. The test thread's own map is a different one
    // and lacks the key.
    EXPECT_NE(IKQThread::Self()->ThreadLocalMap(), workerMap.load());
    EXPECT_EQ(IKQThread::Self()->ThreadLocalMap()->Get(KQSTR("tracked")), nullptr);
    EXPECT_EQ(destroyed, 0);
    finish.Open();
    thread->JoinUntilThreadTerminates();
    // The worker's map let go of the entry once its runnable returned.
    EXPECT_EQ(destroyed, 1);
}

// Atomic because the handler increments it on the worker while the test thread reads it.
std::atomic<int> g_signals { 0 };
void CountSignal(int)
{
    ++g_signals;
}

TEST_F(ThreadTest, SleepResumesAfterSignalsWithTheRemainingTime)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = CountSignal;
    action.sa_flags = 0; // No restart: the sleep really is interrupted.
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    g_signals = 0;

    std::atomic<bool> done { false };
    // Atomic because the worker stores it and the test thread reads it to send signals.
    std::atomic<pthread_t> sleeper {};
    std::atomic<bool> started { false };
    std::chrono::duration<double> slept {};
    IKQThread* thread = IKQThread::Spawn(MakeRunnable([&] {
        sleeper = pthread_self();
        started = true;
        auto begin = std::chrono::steady_clock::now();
        IKQThread::Sleep(0.2);
        slept = std::chrono::steady_clock::now() - begin;
        done = true;
    }), KQSTR("sleeper"), 0, false);
    // Waits for `started`, so `sleeper` is set before the first signal is sent.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // Keeps interrupting the worker every 5 ms until the sleep ends.
    while (!done) {
        pthread_kill(sleeper.load(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread->JoinUntilThreadTerminates();
    // The handler is restored only after the join. A signal still on its way to the worker is then
    // counted instead of taking the default action, which ends the process.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(g_signals, 0);
    // Despite the interruptions, the sleep must last at least its full 0.2 seconds on the steady
    // clock.
    EXPECT_GE(slept.count(), 0.2);
}

}
