// The client library through its C interface, against the real agent
// started on demand from an isolated install tree. Each case needs a process
// of its own: the library keeps one connection owner per process, and
// Terminate2 ends it for good. ctest runs them so, and the program's own main
// (OneProcessPerCase.cpp) does the same when it is run directly.

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/system/IKQEnvironment.h>

#include <ostrel/launcher.h>

#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the default configuration"
#endif

using namespace kqfoundation;

namespace {

class LauncherApiTest : public ::testing::Test {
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
        setenv("OSTREL_HOME", m_home.c_str(), 1);
        setenv("OSTREL_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
        // Idle checks well after the launcher's first retry (one second after
        // the start): an agent may not quit before its first client arrives.
        setenv("OSTREL_IDLE_CHECK_SECONDS", "5", 1);
    }

    void TearDown() override
    {
        Terminate();
        Terminate2();
        // The wrapper's pid is the agent's (exec keeps it).
        std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
        for (int pid; starts >> pid;)
            kill(pid, SIGTERM);
    }

    static std::string UserName()
    {
        base::AutoReleasePoolScope pool;
        return system::IKQEnvironment::Instance()->UserName()->UTF8String();
    }

    int AgentStarts()
    {
        std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
        int count = 0;
        for (int pid; starts >> pid;)
            ++count;
        return count;
    }

    kqtest::TempDir m_dir;
    std::string m_home;
};

struct Inbox {
    std::mutex lock;
    std::vector<std::string> events;

    static void Receive(void* context, EventData* event)
    {
        auto* inbox = static_cast<Inbox*>(context);
        std::string line = std::string(event->type ? event->type : "-") + "|" + (event->appid ? event->appid : "-") + "|"
            + (event->extensionid ? event->extensionid : "-") + "|" + (event->data ? event->data : "-") + "|"
            + std::to_string(event->scope) + "|" + std::to_string(event->status);
        EXPECT_EQ(FreeEventData(event), event);
        EXPECT_EQ(event->type, nullptr);
        std::lock_guard guard(inbox->lock);
        inbox->events.push_back(line);
    }
    bool Has(const std::string& line)
    {
        std::lock_guard guard(lock);
        for (const std::string& event : events) {
            if (event == line)
                return true;
        }
        return false;
    }
};

TEST_F(LauncherApiTest, DispatchedEventsComeBackThroughRegisterForEvents)
{
    Inbox inbox;
    StatusData registered {};
    ASSERT_EQ(RegisterForEvents("svc.test", Inbox::Receive, &inbox, &registered), 1);
    EXPECT_EQ(registered.failed, 0);
    // Events reach nobody until our session's queue exists: send until one returns.
    EventData event { const_cast<char*>("test.type"), 0, const_cast<char*>("app.test"), nullptr, const_cast<char*>("payload"), 0, nullptr };
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        StatusData status {};
        EXPECT_EQ(DispatchEvent("svc.test", &event, &status), 1);
        EXPECT_EQ(status.failed, 0);
        EXPECT_EQ(status.status, 0);
        FreeStatusData(&status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return inbox.Has("test.type|app.test|-|payload|0|0");
    }, std::chrono::seconds(20)));
    EXPECT_EQ(AgentStarts(), 1);
}

TEST_F(LauncherApiTest, TheFirstCallsStartOneAgentEvenWhenManyThreadsCallAtOnce)
{
    std::atomic<int> completed { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            EventData event { const_cast<char*>("t"), 0, const_cast<char*>("a"), nullptr, nullptr, 0, nullptr };
            StatusData status {};
            if (DispatchEvent("svc.test", &event, &status) == 1 && status.failed == 0)
                ++completed;
            FreeStatusData(&status);
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(completed, 6);
    EXPECT_EQ(AgentStarts(), 1);
}

TEST_F(LauncherApiTest, ACallMadeWhileADepartingAgentHoldsTheLockSucceedsOnceItIsReleased)
{
    // Stands in for an agent that has closed its socket and is about to exit:
    // an agent started now finds the lock taken and leaves at once.
    std::string lockPath = m_dir.File("run") + "/com.talvo.kta.ZVServiceManager.4-" + UserName() + ".lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    std::thread departing([lock] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ::close(lock);
    });
    auto started = std::chrono::steady_clock::now();
    EventData event { const_cast<char*>("t"), 0, const_cast<char*>("a"), nullptr, nullptr, 0, nullptr };
    StatusData status {};
    EXPECT_EQ(DispatchEvent("svc.test", &event, &status), 1);
    EXPECT_EQ(status.failed, 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    departing.join();
    // Not the launcher's whole time-out (120 s): the agent started for the
    // call, or a later start, took over once the lock was free.
    EXPECT_LT(waited, 60.0);
}

TEST_F(LauncherApiTest, FailuresAreReportedInTheStructures)
{
    ::unlink((m_home + "/bin/ostrel").c_str()); // No agent can be started.
    StatusData status {};
    EventData event { const_cast<char*>("t"), 0, const_cast<char*>("a"), nullptr, nullptr, 0, nullptr };
    EXPECT_EQ(DispatchEvent("svc.test", &event, &status), 0);
    EXPECT_EQ(status.failed, 1);
    EXPECT_EQ(DispatchEvent("svc.test", nullptr, &status), 0);

    StatusData identity = ZAMConnect("svc.test", true);
    EXPECT_EQ(identity.failed, 1);
    EXPECT_EQ(identity.status, 0);
    EXPECT_EQ(identity.message, nullptr);

    UpdateExtensionsData update {};
    EXPECT_EQ(CheckForUpdates("svc.test", "http://127.0.0.1:9/manifest", nullptr, &update), 0);
    EXPECT_EQ(update.status, 1);
    FreeUpdateExtensionsData(&update);

    StatusData noCallback {};
    EXPECT_EQ(RegisterForEvents("svc.test", nullptr, nullptr, &noCallback), 0);
    EXPECT_EQ(noCallback.failed, 1);
}

TEST_F(LauncherApiTest, IdentityCallsReachTheAgentWhichAnswersWithoutItsLibrary)
{
    // The install tree has no lib/libostrel-zam.so: the agent answers every
    // identity call with a failure status of its own (end-to-end tests with
    // the library are in agent/zam/tests).
    StatusData connect = ZAMConnect("svc.test", true);
    EXPECT_EQ(connect.failed, 0);
    EXPECT_EQ(connect.status, 1);
    // The fixed text, then why: the library cannot be loaded.
    const std::string connectMessage = connect.message ? connect.message : "";
    EXPECT_EQ(0u, connectMessage.find("Failed to retrieve an ZAMRef for extension 'svc.test'. Error occurred: "))
        << connectMessage;
    EXPECT_NE(std::string::npos, connectMessage.find("libostrel-zam.so' cannot be loaded")) << connectMessage;
    FreeStatusData(&connect);
    StatusData status = ZAMDisconnect("svc.test", "ref");
    EXPECT_EQ(status.failed, 0);
    EXPECT_EQ(status.status, 1);
    EXPECT_STREQ(status.message, "Successfully called ZAM_releaseRef in ZAMLib for extension 'svc.test'. Status returned: 1");
    FreeStatusData(&status);
}

TEST_F(LauncherApiTest, AfterTerminate2StructuredCallsFail)
{
    EventData event { const_cast<char*>("t"), 0, const_cast<char*>("a"), nullptr, nullptr, 0, nullptr };
    StatusData status {};
    EXPECT_EQ(DispatchEvent("svc.test", &event, &status), 1);
    Terminate2();
    StatusData after {};
    EXPECT_EQ(DispatchEvent("svc.test", &event, &after), 0);
    EXPECT_EQ(after.failed, 1);
    Terminate2(); // Twice is harmless.
}

// What `action` writes to standard error (where the library logs).
template<class Action> std::string StderrOf(const std::string& file, Action action)
{
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(capture);
    return kqtest::ReadFileBytes(file);
}

TEST_F(LauncherApiTest, Terminate2EndsAWaitingPollerWithoutAnError)
{
    Inbox inbox;
    StatusData registered {};
    ASSERT_EQ(RegisterForEvents("svc.test", Inbox::Receive, &inbox, &registered), 1);
    EventData event { const_cast<char*>("quiet.type"), 0, const_cast<char*>("app.test"), nullptr, nullptr, 0, nullptr };
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        StatusData status {};
        DispatchEvent("svc.test", &event, &status);
        FreeStatusData(&status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return inbox.Has("quiet.type|app.test|-|-|0|0");
    }, std::chrono::seconds(20)));
    // The poller has polled again and waits in the agent; Terminate2 aborts
    // that wait on purpose, which is no error to report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string errors = StderrOf(m_dir.File("stderr"), [] { Terminate2(); });
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
}

// The peer on the service pipe is outside the system; this one answers
// "kta.invoke" with "<function>:<request>", or fails for function "fail".
class InvokePeer final : public ncomm::INCHost::IDelegate {
public:
    data::IKQString* Id() override { return KQSTR("InvokePeer"); }
    void Execute(ncomm::INCHost::IRequest* request) override
    {
        data::IKQMap* params = request->Params();
        auto* function = dynamic_cast<data::IKQString*>(params->Get(KQSTR("kta.function")));
        auto* body = dynamic_cast<data::IKQString*>(params->Get(KQSTR("kta.request")));
        if (function && function->Equals(KQSTR("fail")))
            ncomm::NCException::Throw(KQSTR("Reason"), KQSTR("it failed <badly> & \"loudly\""));
        if (function && function->Equals(KQSTR("silent")))
            return;
        request->Results()->Set(KQSTR("response"), data::IKQString::Format("%@:%@", function, body));
    }
    void NCommError(base::IKQException&) override { }
};

class InvokeTest : public LauncherApiTest {
protected:
    void SetUp() override
    {
        LauncherApiTest::SetUp();
        base::AutoReleasePoolScope pool;
        std::string pipe = m_dir.File("run") + "/com.talvo.kta-ZV7-" + kqtest::Text(system::IKQEnvironment::Instance()->UserName());
        m_peer = AdoptRef(new InvokePeer());
        m_server = io::IKQPipeServer::StreamServer(data::IKQString::UTF8String(pipe.c_str()), 0, 0);
        ncomm::INCHost::Host(m_peer)->RunAsServer(m_server);
    }
    void TearDown() override
    {
        LauncherApiTest::TearDown();
        m_server->Close();
    }

    Ref<InvokePeer> m_peer;
    Ref<io::IKQPipeServer> m_server;
};

TEST_F(InvokeTest, InvokeReturnsTheResponse)
{
    char* response = Invoke("svc.test", "echo", "body");
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, "echo:body");
    FreeBuffer(response);
    EXPECT_EQ(Invoke("svc.test", "silent", "x"), nullptr);
    EXPECT_EQ(Invoke("svc.test", "fail", "x"), nullptr);
    EXPECT_EQ(AgentStarts(), 0); // The peer answered: nothing was started.
}

struct AsyncAnswers {
    std::mutex lock;
    std::vector<std::string> answers;

    static AsyncAnswers& Instance()
    {
        static AsyncAnswers s_answers;
        return s_answers;
    }
    static void Receive(const char* serviceId, const char* token, const char* response)
    {
        std::lock_guard guard(Instance().lock);
        Instance().answers.push_back(std::string(serviceId) + "|" + token + "|" + response);
    }
    std::size_t Count()
    {
        std::lock_guard guard(lock);
        return answers.size();
    }
};

TEST_F(InvokeTest, AsyncTokensCountUpAndErrorsBecomeADocument)
{
    char* first = InvokeAsync(AsyncAnswers::Receive, "svc.test", "echo", "one");
    char* second = InvokeAsync(AsyncAnswers::Receive, "svc.test", "fail", "two");
    char* third = InvokeAsync(AsyncAnswers::Receive, "svc.test", "silent", "three");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(third, "3");
    FreeBuffer(first);
    FreeBuffer(second);
    FreeBuffer(third);
    ASSERT_TRUE(kqtest::WaitUntil([] { return AsyncAnswers::Instance().Count() == 3; }));
    std::set<std::string> answers(AsyncAnswers::Instance().answers.begin(), AsyncAnswers::Instance().answers.end());
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><genericResponse status=\"error\"> <message>";
    EXPECT_EQ(answers, (std::set<std::string> {
                           "svc.test|1|echo:one",
                           "svc.test|2|" + head + "it failed &lt;badly&gt; &amp; &quot;loudly&quot;</message></genericResponse>",
                           "svc.test|3|" + head + "AsyncRunnable General Error</message></genericResponse>",
                       }));
    EXPECT_EQ(InvokeAsync(nullptr, "svc.test", "echo", "x"), nullptr);
}

}
