// Invoke and InvokeAsync against the agent's own peer on the service pipe:
// the first call starts the agent from an isolated install tree. Each case
// needs a process of its own (as ctest runs them): tokens count per process.

#include "TestSupport.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include <ostrel/launcher.h>

#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the default configuration"
#endif

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kVersionDocument = kHead + "<genericResponse status=\"ok\"> <product>Ostrel</product> <version>"
    + OSTREL_VERSION + "</version></genericResponse>";

// Each case builds a fresh install tree in a temporary directory (configuration plus the real
// agent as bin/ostrel.real) and points the environment at it, so the agent the library starts
// reads only this tree.
class InvokeAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = m_dir.File("install");
        std::filesystem::create_directories(m_home + "/bin");
        std::filesystem::create_directories(m_home + "/configuration");
        std::filesystem::create_directories(m_dir.File("run"));
        std::filesystem::copy_file(OSTREL_DEFAULT_CONFIG, m_home + "/configuration/StartupOptions.xml");
        std::filesystem::copy_file(OSTREL_AGENT_BINARY, m_home + "/bin/ostrel.real");
        // The launcher starts bin/ostrel: a wrapper that notes each start.
        kqtest::WriteFileBytes(m_home + "/bin/ostrel",
            "#!/bin/sh\necho $$ >> '" + m_dir.File("starts") + "'\nexec '" + m_home + "/bin/ostrel.real' \"$@\"\n");
        ::chmod((m_home + "/bin/ostrel").c_str(), 0755);
        // Overwriting is needed so values inherited from the calling shell cannot redirect the
        // agent; they are set before any library call in the case.
        setenv("OSTREL_HOME", m_home.c_str(), 1);
        setenv("OSTREL_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
        setenv("OSTREL_IDLE_CHECK_SECONDS", "5", 1);
    }

    void TearDown() override
    {
        // After the library is shut down, every pid the wrapper recorded gets SIGTERM; exec keeps
        // the wrapper's pid, so this reaches the agent itself.
        Terminate();
        Terminate2();
        for (int pid : Starts())
            kill(pid, SIGTERM);
    }

    // The wrapper appends one pid per start, so the vector's size counts agent starts; reading
    // stops at the first token that is not an integer.
    std::vector<int> Starts()
    {
        std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
        std::vector<int> pids;
        for (int pid; starts >> pid;)
            pids.push_back(pid);
        return pids;
    }

    // Copies the library's buffer and frees it at once, so nothing leaks when an expectation
    // fails; a null response becomes "(null)", which is distinct from the empty answer.
    static std::string Taken(char* response)
    {
        std::string text = response ? response : "(null)";
        FreeBuffer(response);
        return text;
    }

    kqtest::TempDir m_dir;
    std::string m_home;
};

TEST_F(InvokeAgentTest, TheFirstInvokeStartsTheAgentWhoseServicePipeAnswers)
{
    // The request carries UTF-8 and XML metacharacters; echo must return them byte for byte,
    // unescaped.
    EXPECT_EQ(Taken(Invoke("svc.test", "echo", "h\xC3\xA9llo <&> 'there'")), "h\xC3\xA9llo <&> 'there'");
    EXPECT_EQ(Taken(Invoke("svc.test", "version", "")), kVersionDocument);
    EXPECT_EQ(Taken(Invoke("svc.test", "launch-rockets", "now")),
        kHead + "<genericResponse status=\"error\"> <message>Unknown function: launch-rockets</message></genericResponse>");
    // A null request reaches echo as empty and yields an empty string, not null.
    EXPECT_EQ(Taken(Invoke("svc.test", "echo", nullptr)), "");
    // Four invokes so far, yet the starts file holds one pid.
    EXPECT_EQ(Starts().size(), 1u);
    // The structured calls reach the same agent.
    EventData event { const_cast<char*>("t"), 0, const_cast<char*>("app"), nullptr, nullptr, 0, nullptr };
    StatusData status {};
    EXPECT_EQ(DispatchEvent("svc.test", &event, &status), 1);
    FreeStatusData(&status);
    EXPECT_EQ(Starts().size(), 1u);
}

// The callback has no context argument, so answers go to a function-local singleton; a set is used
// because arrival order is not fixed.
struct AsyncAnswers {
    std::mutex lock;
    std::set<std::string> answers;

    static AsyncAnswers& Instance()
    {
        static AsyncAnswers s_answers;
        return s_answers;
    }
    // Each answer is stored as "serviceId|token|response", so one string checks all three parts
    // together.
    static void Receive(const char* serviceId, const char* token, const char* response)
    {
        std::lock_guard guard(Instance().lock);
        Instance().answers.insert(std::string(serviceId) + "|" + token + "|" + response);
    }
    std::size_t Count()
    {
        std::lock_guard guard(lock);
        return answers.size();
    }
};

TEST_F(InvokeAgentTest, InvokeAsyncDeliversEachAnswerWithItsToken)
{
    // Tokens count up per process from 1 in call order, which is why this case needs a process of
    // its own.
    EXPECT_EQ(Taken(InvokeAsync(AsyncAnswers::Receive, "svc.one", "echo", "first")), "1");
    EXPECT_EQ(Taken(InvokeAsync(AsyncAnswers::Receive, "svc.two", "version", "")), "2");
    EXPECT_EQ(Taken(InvokeAsync(AsyncAnswers::Receive, "svc.three", "nope", "x")), "3");
    // Waits up to 30 seconds for all three callbacks; the lock is then held so the comparison sees
    // a settled set.
    ASSERT_TRUE(kqtest::WaitUntil([] { return AsyncAnswers::Instance().Count() == 3; }, std::chrono::seconds(30)));
    std::lock_guard guard(AsyncAnswers::Instance().lock);
    EXPECT_EQ(AsyncAnswers::Instance().answers, (std::set<std::string> {
                                                    "svc.one|1|first",
                                                    "svc.two|2|" + kVersionDocument,
                                                    "svc.three|3|" + kHead
                                                        + "<genericResponse status=\"error\"> <message>Unknown function: nope</message></genericResponse>",
                                                }));
    // Three threads raced to the service pipe; one agent was started.
    EXPECT_EQ(Starts().size(), 1u);
}

}
