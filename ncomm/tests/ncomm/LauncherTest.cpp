/*
 * Tests the agent-launching channel factory, which starts an executable with given arguments and
 * then connects through a wrapped factory, retrying until a time-out. The test agent is given the
 * control pipe, a pid file and a run time; StartedAgents and TearDown treat the pid file as the
 * list of agents started, one pid per entry. Cases check that concurrent callers share a single
 * start, that a missing executable is reported, that retries spread over the time-out end with the
 * wrapped factory's last error, that Cancel ends pending and later connects, that an instance lock
 * held elsewhere limits starts, and argument checks.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/ncomm/AgentLauncher.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCService.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;
using kqtest::MessageOf;

#ifndef NCOMM_TEST_AGENT
#error "NCOMM_TEST_AGENT names the stand-in agent executable"
#endif

namespace {

class LauncherTest : public kqtest::PoolTest {
protected:
    // Sends SIGTERM to every pid in the pid file, so agents started by a test do not outlive it.
    void TearDown() override
    {
        // End every stand-in agent this test started, by pid.
        std::istringstream pids(kqtest::ReadFileBytes(m_pidFile));
        for (int pid; pids >> pid;)
            kill(pid, SIGTERM);
    }
    data::IKQString* S(const std::string& text) { return data::IKQString::UTF8String(text.c_str()); }
    // Argument list for the test agent: control pipe path, pid file path and the run time in
    // seconds.
    data::IKQList* Arguments(double seconds)
    {
        data::IKQMutableList* arguments = data::IKQMutableList::List();
        arguments->Add(S(m_pipe));
        arguments->Add(S(m_pidFile));
        arguments->Add(S(std::to_string(seconds)));
        return arguments;
    }
    // Counts whitespace-separated pids in the pid file; an empty or missing file counts as none.
    int StartedAgents()
    {
        std::istringstream pids(kqtest::ReadFileBytes(m_pidFile));
        int count = 0;
        for (int pid; pids >> pid;)
            ++count;
        return count;
    }

    kqtest::TempDir m_dir;
    // Both paths sit in the per-test temporary directory, so tests do not see each other's pipes
    // or pids.
    std::string m_pipe = m_dir.File("ctrl");
    std::string m_pidFile = m_dir.File("pids");
};

TEST_F(LauncherTest, ConcurrentCallersStartTheAgentOnce)
{
    Ref<INCChannelFactory> launcher(INCChannelFactory::AgentLauncher(S(NCOMM_TEST_AGENT), Arguments(20),
        INCChannelFactory::PipeFactory(S(m_pipe)), 10.0));
    std::atomic<int> connected { 0 };
    std::vector<std::thread> callers;
    // Four threads, each with its own service but all sharing one launcher, connect at once.
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            base::AutoReleasePoolScope pool;
            try {
                Ref<INCService> service(INCService::Service(launcher, 1, 0));
                service->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
                service->Dispose(false);
                ++connected;
            } catch (const base::IKQException& error) {
                ADD_FAILURE() << kqtest::Text(error.What());
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(connected, 4);
    // One pid in the file: the launcher started the agent once even with concurrent callers.
    EXPECT_EQ(StartedAgents(), 1);
}

TEST_F(LauncherTest, AMissingExecutableIsReported)
{
    Ref<INCChannelFactory> launcher(INCChannelFactory::AgentLauncher(S(m_dir.File("missing")), Arguments(1),
        INCChannelFactory::PipeFactory(S(m_pipe)), 5.0));
    // A path that does not exist is reported as KQAccessDenied, with a message starting with the
    // path.
    std::string message = MessageOf<system::KQAccessDenied>([&] { launcher->Connect(); });
    EXPECT_EQ(message.rfind("Invalid executable: " + m_dir.File("missing"), 0), 0u) << message;
}

// A factory that never connects and counts its attempts.
class Refusing final : public INCChannelFactory {
public:
    // Always throws, numbering each attempt so the error that escapes shows which attempt it came
    // from.
    io::IKQChannel* Connect() override
    {
        ++attempts;
        base::KQIllegalState::Throw("refused %d", attempts.load());
    }
    std::atomic<int> attempts { 0 };
};

TEST_F(LauncherTest, RetriesUntilTheTimeOutThenLetsTheErrorThrough)
{
    auto refusing = AdoptRef(new Refusing());
    data::IKQMutableList* none = data::IKQMutableList::List();
    // /bin/true starts without trouble, so the only failures are the refusing factory's, over a
    // one-second time-out.
    Ref<INCChannelFactory> launcher(INCChannelFactory::AgentLauncher(S("/bin/true"), none, refusing, 1.0));
    auto started = std::chrono::steady_clock::now();
    std::string message = MessageOf<base::KQIllegalState>([&] { launcher->Connect(); });
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The last attempt's own error comes through, after retries spread over the time-out.
    EXPECT_EQ(message, "refused " + std::to_string(refusing->attempts.load()));
    EXPECT_GT(refusing->attempts, 5);
    // The last pause may be cut short at the deadline, so the wait can fall short of the time-out
    // by up to kLongestPause.
    EXPECT_GE(waited, 1.0 - AgentLauncher::kLongestPause);
}

TEST_F(LauncherTest, CancelEndsAConnectInProgress)
{
    auto refusing = AdoptRef(new Refusing());
    data::IKQMutableList* none = data::IKQMutableList::List();
    Ref<INCChannelFactory> launcher(INCChannelFactory::AgentLauncher(S("/bin/true"), none, refusing, 120.0));
    std::atomic<bool> cancelled { false };
    std::thread caller([&] {
        base::AutoReleasePoolScope pool;
        EXPECT_EQ(MessageOf<base::KQAbort>([&] { launcher->Connect(); }), "Connecting was cancelled");
        cancelled = true;
    });
    // Waits for two attempts so that Connect is inside its retry loop when Cancel arrives.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return refusing->attempts >= 2; }));
    launcher->Cancel();
    // Well before the 120-second time-out.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return cancelled.load(); }, std::chrono::seconds(10)));
    caller.join();
    // Every later connect gives up at once.
    EXPECT_EQ(MessageOf<base::KQAbort>([&] { launcher->Connect(); }), "Connecting was cancelled");
}

TEST_F(LauncherTest, StartsAgainWhileNobodyHoldsTheInstanceLock)
{
    // A program that only notes its start, in the file it is given, and
    // ends: nothing ever answers. Each phase counts in a file of its own, so
    // a start of the first phase that notes itself late cannot be taken for
    // one of the second.
    std::string program = m_dir.File("agent.sh");
    // The script only appends a line to the file named by its first argument and exits, so nothing
    // ever listens on the pipe and every connect fails.
    kqtest::WriteFileBytes(program, "#!/bin/sh\necho started >> \"$1\"\n");
    ::chmod(program.c_str(), 0755);
    auto StartedAgents = [](const std::string& starts) {
        std::istringstream lines(kqtest::ReadFileBytes(starts));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            ++count;
        return count;
    };
    auto NotingIn = [this](const std::string& starts) {
        data::IKQMutableList* arguments = data::IKQMutableList::List();
        // Inserting at 0 into an empty list gives a one-element list holding the starts file.
        arguments->Insert(0, S(starts));
        return arguments;
    };
    std::string lock = m_dir.File("instance.lock");
    // The lock file must exist so it can be opened and locked below.
    kqtest::WriteFileBytes(lock, "");

    std::string unlockedStarts = m_dir.File("unlocked-starts");
    Ref<INCChannelFactory> launcher(INCChannelFactory::AgentLauncher(S(program), NotingIn(unlockedStarts),
        INCChannelFactory::PipeFactory(S(m_pipe)), 2.0, S(lock)));
    EXPECT_THROW(launcher->Connect(), base::IKQException);
    // With the lock free, the launcher starts the program again during its two-second retries, so
    // at least two starts are noted.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return StartedAgents(unlockedStarts) >= 2; }));

    // While someone holds the lock (an agent starting or shutting down), one start only.
    int held = ::open(lock.c_str(), O_RDONLY);
    // An exclusive flock on the lock file, taken by this process, is held until the descriptor is
    // closed.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string heldStarts = m_dir.File("held-starts");
    Ref<INCChannelFactory> patient(INCChannelFactory::AgentLauncher(S(program), NotingIn(heldStarts),
        INCChannelFactory::PipeFactory(S(m_pipe)), 2.0, S(lock)));
    EXPECT_THROW(patient->Connect(), base::IKQException);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return StartedAgents(heldStarts) >= 1; }));
    // After waiting for the first start, exactly one: while the lock is held the launcher does not
    // start the program again.
    EXPECT_EQ(StartedAgents(heldStarts), 1);
    ::close(held);
}

TEST_F(LauncherTest, ArgumentChecks)
{
    INCChannelFactory* pipe = INCChannelFactory::PipeFactory(S(m_pipe));
    data::IKQMutableList* none = data::IKQMutableList::List();
    // A zero time-out is rejected, with the value printed by %f.
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { INCChannelFactory::AgentLauncher(S("/bin/true"), none, pipe, 0); }),
        "Bad timeout value: 0.000000");
    EXPECT_THROW(INCChannelFactory::AgentLauncher(nullptr, none, pipe, 1), base::KQNullPtr);
    EXPECT_THROW(INCChannelFactory::AgentLauncher(S("/bin/true"), nullptr, pipe, 1), base::KQNullPtr);
    EXPECT_THROW(INCChannelFactory::AgentLauncher(S("/bin/true"), none, nullptr, 1), base::KQNullPtr);
}

}
