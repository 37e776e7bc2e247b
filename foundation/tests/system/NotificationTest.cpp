/*
 * Exercises named notifications: observers register a callback under a name, and Post returns how
 * many observers it reached, including ones in other processes. Each name carries the process id,
 * so parallel runs of the suite do not reach each other's observers. Callbacks may run on another
 * thread, so counters are atomics and the tests poll with WaitUntil instead of checking right
 * after Post.
 */
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <kqfoundation/system/KQNotification.h>

using namespace kqfoundation;
using namespace kqfoundation::system;

namespace {

class NotificationTest : public kqtest::PoolTest {
protected:
    // A name no other test run shares.
    data::IKQString* UniqueName(const char* what)
    {
        return data::IKQString::Format("test.%s.%d", what, static_cast<int>(getpid()));
    }
};

TEST_F(NotificationTest, PostReachesEveryObserverOfTheName)
{
    std::atomic<int> first { 0 };
    std::atomic<int> second { 0 };
    std::atomic<int> other { 0 };
    data::IKQString* name = UniqueName("both");
    auto a = AdoptRef(KQNotificationObserver::Create(name, [&] { ++first; }));
    auto b = AdoptRef(KQNotificationObserver::Create(name, [&] { ++second; }));
    auto c = AdoptRef(KQNotificationObserver::Create(UniqueName("other"), [&] { ++other; }));
    // Post counts only the two observers of this name; the observer on the other name is not
    // reached.
    EXPECT_EQ(KQNotification::Post(name), 2);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return first == 1 && second == 1; }));
    EXPECT_EQ(other, 0);
}

TEST_F(NotificationTest, ANameWithoutObserversIsNoError)
{
    EXPECT_EQ(KQNotification::Post(UniqueName("nobody")), 0);
}

TEST_F(NotificationTest, StoppedObserversAreNotReached)
{
    data::IKQString* name = UniqueName("stopped");
    std::atomic<int> calls { 0 };
    {
        // The observer is released at the end of this block, which stops it before the post.
        auto observer = AdoptRef(KQNotificationObserver::Create(name, [&] { ++calls; }));
    }
    EXPECT_EQ(KQNotification::Post(name), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(NotificationTest, ReachesObserversInOtherProcesses)
{
    data::IKQString* name = UniqueName("process");
    std::string text = kqtest::Text(name);
    int ready[2];
    // The pipe lets the child signal that its observer exists, so the post cannot run ahead of
    // registration.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        base::AutoReleasePoolScope pool;
        std::atomic<bool> notified { false };
        auto observer = AdoptRef(KQNotificationObserver::Create(data::IKQString::UTF8String(text.c_str()), [&] { notified = true; }));
        char go = 1;
        if (write(ready[1], &go, 1) != 1)
            _exit(2);
        // The exit code carries the child's result: 0 means notified, 1 means timed out, and 2
        // means the pipe write failed. _exit skips the test teardown copied into this process.
        _exit(kqtest::WaitUntil([&] { return notified.load(); }) ? 0 : 1);
    }
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    // Exactly one observer is expected, the child's, since this process made none under this name.
    EXPECT_EQ(KQNotification::Post(name), 1);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}
