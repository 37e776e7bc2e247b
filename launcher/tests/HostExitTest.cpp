// Host applications that leave while the library is busy: each case runs
// ostrel_exit_host (linked, or loading the library with dlopen) as a child in
// an isolated tree and expects exit status 0 within the deadline. A crash, a
// sanitizer report (which changes the status) or a hang fails the case.

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <thread>

#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program"
#endif

extern char** environ;

namespace {

enum class Loading { kLinked, kAtRunTime };
enum class Agent { kAnswers, kNeverAnswers };

struct ExitCase {
    const char* name;
    Loading loading;
    Agent agent;
};

std::ostream& operator<<(std::ostream& out, const ExitCase& exitCase)
{
    return out << exitCase.name << (exitCase.loading == Loading::kLinked ? " (linked)" : " (dlopen)");
}

constexpr ExitCase kExitCases[] = {
    { "return", Loading::kLinked, Agent::kAnswers },
    { "return", Loading::kAtRunTime, Agent::kAnswers },
    { "two-pollers-then-return", Loading::kLinked, Agent::kAnswers },
    { "exit-from-other-thread", Loading::kLinked, Agent::kAnswers },
    { "exit-from-other-thread", Loading::kAtRunTime, Agent::kAnswers },
    { "exit-in-callback", Loading::kLinked, Agent::kAnswers },
    { "exit-in-callback", Loading::kAtRunTime, Agent::kAnswers },
    { "terminate-then-return", Loading::kLinked, Agent::kAnswers },
    { "polling-and-invoke-async-then-return", Loading::kLinked, Agent::kAnswers },
    { "invoke-async-then-return", Loading::kLinked, Agent::kAnswers },
    { "dlclose-then-return", Loading::kAtRunTime, Agent::kAnswers },
    { "first-call-then-return", Loading::kLinked, Agent::kNeverAnswers },
    { "first-call-then-return", Loading::kAtRunTime, Agent::kNeverAnswers },
    { "fork", Loading::kLinked, Agent::kAnswers },
    { "fork-during-delivery", Loading::kLinked, Agent::kAnswers },
};

// Long enough for an agent start and a few event round trips under the
// sanitizers; a library waiting out a connection time-out (120 s) at exit
// takes far longer.
constexpr auto kChildDeadline = std::chrono::seconds(60);

class HostExitTest : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override
    {
        m_home = m_dir.File("install");
        std::filesystem::create_directories(m_home + "/bin");
        std::filesystem::create_directories(m_home + "/configuration");
        std::filesystem::create_directories(m_dir.File("run"));
        kqtest::WriteFileBytes(m_home + "/configuration/StartupOptions.xml", kqtest::ReadFileBytes(OSTREL_DEFAULT_CONFIG));
        if (GetParam().agent == Agent::kAnswers) {
            std::filesystem::copy_file(OSTREL_AGENT_BINARY, m_home + "/bin/ostrel.real");
            // A wrapper that notes each start, so that the test can end them.
            kqtest::WriteFileBytes(m_home + "/bin/ostrel",
                "#!/bin/sh\necho $$ >> '" + m_dir.File("starts") + "'\nexec '" + m_home + "/bin/ostrel.real' \"$@\"\n");
        } else {
            // Starts, serves nothing, ends.
            kqtest::WriteFileBytes(m_home + "/bin/ostrel", "#!/bin/sh\nexit 0\n");
        }
        ::chmod((m_home + "/bin/ostrel").c_str(), 0755);
        setenv("OSTREL_HOME", m_home.c_str(), 1);
        setenv("OSTREL_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
        setenv("OSTREL_IDLE_CHECK_SECONDS", "5", 1);
    }

    void TearDown() override
    {
        std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
        for (int pid; starts >> pid;)
            kill(pid, SIGTERM);
    }

    // Runs the host; its exit status, or -1 after killing it at the deadline.
    int RunHost(std::string& output)
    {
        const ExitCase& exitCase = GetParam();
        std::string program = exitCase.loading == Loading::kLinked ? OSTREL_EXIT_HOST : OSTREL_EXIT_HOST_DL;
        std::string library = OSTREL_LAUNCHER_LIBRARY;
        std::string log = m_dir.File("host.out");
        std::vector<char*> argv { program.data(), const_cast<char*>(exitCase.name), library.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = -1;
        int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -2;
        int status = 0;
        bool ended = kqtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, kChildDeadline);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        output = kqtest::ReadFileBytes(log);
        if (!ended)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    kqtest::TempDir m_dir;
    std::string m_home;
};

TEST_P(HostExitTest, EndsWithItsOwnStatus)
{
#ifdef __SANITIZE_THREAD__
    if (std::string_view(GetParam().name).starts_with("fork"))
        GTEST_SKIP() << "ThreadSanitizer cannot follow threads started after a multithreaded fork";
#endif
    std::string output;
    int status = RunHost(output);
    EXPECT_EQ(status, 0) << "-1: still running at the deadline; 128+n: signal n\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostExitTest, ::testing::ValuesIn(kExitCases),
    [](const ::testing::TestParamInfo<ExitCase>& info) {
        std::string name = std::string(info.param.name) + (info.param.loading == Loading::kLinked ? "_linked" : "_dlopen");
        for (char& c : name) {
            if (c == '-')
                c = '_';
        }
        return name;
    });

}
