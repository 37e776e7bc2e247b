// "ostrel.status" from a real agent, and a real agent retiring when its
// program file is replaced or removed.

#include "AgentFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/util/IKQDate.h>
#include <talvo_kta/RequestGate.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

class StatusTest : public kqtest::AgentFixture {
protected:
    // Sets loglevel 3 in the configuration; the retirement tests need this to find their INFO
    // lines in the log.
    void UseInfoLogging()
    {
        WriteConfig(kqtest::ConfigXml(
            "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
            "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>3</kqint></kqentry></kqmap></kqentry>"));
    }

    // Sends ostrel.status and returns the answer's Results map.
    static data::IKQMap* Status(INCService* client)
    {
        return client->Execute(INCRequest::Request(KQSTR("ostrel.status")))->Results();
    }
    // A missing or non-number key adds a nonfatal failure naming the key and returns -1, so one
    // absent field does not stop the test.
    static int64_t Number(data::IKQMap* map, const char* key)
    {
        auto* number = dynamic_cast<data::IKQNumber*>(map->Get(data::IKQString::UTF8String(key)));
        EXPECT_NE(number, nullptr) << key;
        return number ? number->LongValue() : -1;
    }
    static double Real(data::IKQMap* map, const char* key)
    {
        auto* number = dynamic_cast<data::IKQNumber*>(map->Get(data::IKQString::UTF8String(key)));
        EXPECT_NE(number, nullptr) << key;
        return number ? number->DoubleValue() : -1;
    }
    // Goes through kqtest::Text; the expectations below show that an absent value reads as
    // "<null>".
    static std::string String(data::IKQMap* map, const char* key)
    {
        return kqtest::Text(dynamic_cast<data::IKQString*>(map->Get(data::IKQString::UTF8String(key))));
    }

    // Sends merx.waitforevent for one session; the call blocks until the agent answers the poll,
    // either with an event or, during retirement, empty.
    static void Poll(INCService* client, const char* session)
    {
        base::AutoReleasePoolScope pool;
        INCRequest* poll = INCRequest::Request(KQSTR("merx.waitforevent"));
        poll->Params()->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
        client->Execute(poll);
    }
    // Sends merx.dispatchevent with a demo.greeting event of scope 0 carrying the sender's session
    // id, application id and text.
    static void Dispatch(INCService* client, const char* session, const char* appid, const char* text)
    {
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* event = data::IKQMutableMap::Map();
        event->Set(KQSTR("type"), KQSTR("demo.greeting"));
        event->Set(KQSTR("scope"), data::IKQNumber::Int(0));
        event->Set(KQSTR("appid"), data::IKQString::UTF8String(appid));
        event->Set(KQSTR("data"), data::IKQString::UTF8String(text));
        event->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
        INCRequest* dispatch = INCRequest::Request(KQSTR("merx.dispatchevent"));
        dispatch->Params()->Set(KQSTR("event"), event);
        client->Execute(dispatch);
    }

    // The program the fixture's agent runs; the retirement tests replace or remove this file.
    std::string AgentPath() const { return m_home + "/bin/ostrel"; }
};

TEST_F(StatusTest, StatusDescribesTheRunningAgent)
{
    // Together with `after`, this brackets the agent's start; the whole-second starttime is
    // allowed one second of slack on each side.
    double before = util::IKQDate::Now();
    pid_t agent = StartAgent(60);
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> status(NewClient(1));
    {
        // Two sessions: each polls once, the first dispatch ends both polls.
        Ref<INCService> pollers(NewClient(2));
        std::thread first([&] { Poll(pollers, "session-A"); });
        std::thread second([&] { Poll(pollers, "session-B"); });
        // Waits until both polls have registered their sessions, so the first dispatch finds a
        // poll waiting in each.
        ASSERT_TRUE(kqtest::WaitUntil([&] {
            base::AutoReleasePoolScope pool;
            auto* sessions = dynamic_cast<data::IKQList*>(Status(status)->Get(KQSTR("sessions")));
            return sessions && sessions->Count() == 2;
        }));
        Dispatch(status, "session-A", "app.alpha", "one");
        first.join();
        second.join();
        pollers->Dispose(false);
    }
    // Nobody polls now: two more events wait in each queue.
    Dispatch(status, "session-A", "app.alpha", "two");
    Dispatch(status, "session-A", "app.alpha", "three");
    // The pollers' connections close on the agent's side a moment later.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        base::AutoReleasePoolScope pool;
        return Number(Status(status), "clients") == 1;
    }));

    data::IKQMap* result = Status(status);
    double after = util::IKQDate::Now();
    EXPECT_EQ(Number(result, "status"), 0);
    EXPECT_EQ(String(result, "version"), OSTREL_VERSION);
    EXPECT_EQ(Number(result, "pid"), agent);
    EXPECT_GE(Number(result, "starttime"), static_cast<int64_t>(before) - 1);
    EXPECT_LE(Number(result, "starttime"), static_cast<int64_t>(after) + 1);
    EXPECT_EQ(String(result, "configfile"), m_home + "/configuration/StartupOptions.xml");
    EXPECT_EQ(String(result, "logfile"), LogPath());
    EXPECT_EQ(Number(result, "controlclients"), 1);
    EXPECT_EQ(Number(result, "serviceclients"), 0);
    // The single call in progress is this ostrel.status call itself.
    EXPECT_EQ(Number(result, "callsinprogress"), 1);
    // Reports the interval passed to StartAgent; the next check is due within that interval.
    EXPECT_EQ(Real(result, "idlecheckseconds"), 60.0);
    EXPECT_GT(Real(result, "nextidlecheckseconds"), 0.0);
    EXPECT_LE(Real(result, "nextidlecheckseconds"), 60.0);
    EXPECT_EQ(result->Get(KQSTR("retiring")), data::IKQBool::False());
    EXPECT_EQ(String(result, "alive"), "no other client is connected: the next idle check ends the agent unless one connects");

    auto* sessions = dynamic_cast<data::IKQList*>(result->Get(KQSTR("sessions")));
    ASSERT_NE(sessions, nullptr);
    ASSERT_EQ(sessions->Count(), 2);
    std::map<std::string, std::string> described;
    // Maps each session id to "appid queued", so the comparison does not depend on the order of
    // the list.
    for (int32_t i = 0; i < sessions->Count(); ++i) {
        auto* session = dynamic_cast<data::IKQMap*>(sessions->Get(i));
        ASSERT_NE(session, nullptr);
        EXPECT_GE(Number(session, "idleseconds"), 0);
        described[String(session, "sessionid")] = kqtest::Text(dynamic_cast<data::IKQString*>(session->Get(KQSTR("appid"))))
            + " " + std::to_string(Number(session, "queued"));
    }
    // The sender's own session learnt its application id.
    EXPECT_EQ(described, (std::map<std::string, std::string> { { "session-A", "app.alpha 2" }, { "session-B", "<null> 2" } }));

    // A client on the service pipe counts too.
    Ref<INCService> service(NewServiceClient(1));
    // The ping makes sure the service connection is established before the status is taken.
    service->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
    result = Status(status);
    EXPECT_EQ(Number(result, "clients"), 2);
    EXPECT_EQ(Number(result, "serviceclients"), 1);
    EXPECT_EQ(String(result, "alive"), "1 other client is connected: the idle check keeps the agent while any is");
}

// A Pass counts in InProgress while it lives. Close keeps only its first reason. After Close, a
// Refuse pass throws KQIllegalState without being counted, while an Admit pass is still counted.
// Once every pass has been destroyed, the count is back to 0.
TEST(RequestGate, CountsCallsAndOnceClosedTurnsNewOnesAway)
{
    base::AutoReleasePoolScope pool;
    using Pass = talvo_kta::RequestGate::Pass;
    talvo_kta::RequestGate gate;
    EXPECT_EQ(gate.Reason(), nullptr);
    {
        Pass first(gate, Pass::WhenClosed::Refuse);
        Pass second(gate, Pass::WhenClosed::Refuse);
        EXPECT_EQ(gate.InProgress(), 2);
        gate.Close(KQSTR("its program was replaced"));
        // Ignored: the refusal message below still quotes the first reason.
        gate.Close(KQSTR("a later reason"));
        EXPECT_TRUE(gate.IsClosed());
        std::string refused = kqtest::MessageOf<base::KQIllegalState>([&] { Pass late(gate, Pass::WhenClosed::Refuse); });
        EXPECT_EQ(refused, "The agent is quitting (its program was replaced): call again to reach the next one");
        EXPECT_EQ(gate.InProgress(), 2);
        Pass status(gate, Pass::WhenClosed::Admit);
        EXPECT_EQ(gate.InProgress(), 3);
    }
    EXPECT_EQ(gate.InProgress(), 0);
}

// --- Retirement ---

// Sets variables for agents the test starts through the launcher, and puts
// the old values back.
class ScopedVariables {
public:
    // Records each name's current value, or the fact that it was unset, and then overwrites it.
    // Because `values` is a map, each name is saved once.
    explicit ScopedVariables(std::map<std::string, std::string> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Restores each saved value, or unsets a name that had no value before.
    ~ScopedVariables()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class RetirementTest : public StatusTest {
protected:
    // Sends SIGTERM to each launched pid and waits until kill(pid, 0) fails, meaning the process
    // is gone; WaitUntil's result is not checked.
    void TearDown() override
    {
        // Agents the launcher started are not our children: end them by pid.
        for (pid_t pid : m_launched) {
            kill(pid, SIGTERM);
            kqtest::WaitUntil([&] { return kill(pid, 0) != 0; });
        }
        StatusTest::TearDown();
    }

    // Puts a fresh copy of the program in place the way installers do:
    // written beside it, then renamed over it.
    void ReplaceProgram()
    {
        // copy_file with default options throws if the .new file already exists. The rename then
        // swaps the directory entry in one step, which is the change the agent must detect as a
        // replacement.
        std::filesystem::copy_file(OSTREL_AGENT_BINARY, AgentPath() + ".new");
        ::chmod((AgentPath() + ".new").c_str(), 0755);
        std::filesystem::rename(AgentPath() + ".new", AgentPath());
    }

    // A client whose first call starts the agent at AgentPath() when nothing answers.
    INCService* NewLaunchingClient()
    {
        // Sends -launchedbymerx with each start, the way the client library starts the agent.
        data::IKQMutableList* arguments = data::IKQMutableList::List();
        arguments->Add(KQSTR("-launchedbymerx"));
        auto* factory = INCChannelFactory::AgentLauncher(data::IKQString::UTF8String(AgentPath().c_str()), arguments,
            INCChannelFactory::PipeFactory(data::IKQString::UTF8String(CtrlPipe().c_str())), 20);
        return INCService::Service(factory, 1, 0);
    }

    std::vector<pid_t> m_launched;
};

TEST_F(RetirementTest, AReplacedProgramFinishesItsCallsQuitsAndTheNextCallStartsTheNewOne)
{
    UseInfoLogging();
    // A 60 s idle interval keeps the idle check out of the test, so only retirement can end this
    // agent.
    pid_t old = StartAgent(60);
    ASSERT_TRUE(WaitUntilServing());
    // A connected client at rest, and a poll in progress.
    Ref<INCService> resting(NewClient(1));
    resting->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
    Ref<INCService> poller(NewClient(1));
    std::atomic<bool> pollEnded { false };
    std::thread poll([&] {
        Poll(poller, "session-R");
        pollEnded = true;
    });
    // Waits until the poll's session is registered, so the poll is the one call in progress that
    // the WARN line counts.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        base::AutoReleasePoolScope pool;
        auto* sessions = dynamic_cast<data::IKQList*>(Status(resting)->Get(KQSTR("sessions")));
        return sessions && sessions->Count() == 1;
    }));

    ReplaceProgram();
    // The poll is answered (empty) instead of waiting its minute, and the
    // agent quits although a client is still connected.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return pollEnded.load(); }));
    poll.join();
    // A clean exit status of 0, with both socket files removed.
    EXPECT_EQ(WaitForExit(old), 0);
    EXPECT_FALSE(std::filesystem::exists(CtrlPipe()));
    EXPECT_FALSE(std::filesystem::exists(ServicePipe()));
    std::string log = kqtest::ReadFileBytes(LogPath());
    EXPECT_NE(log.find(" : WARN  The agent's program '" + AgentPath() + "' was replaced: quitting once the 1 calls in progress are done"),
        std::string::npos) << log;
    EXPECT_NE(log.find(" : INFO  The calls in progress are done: quitting for the program now installed"), std::string::npos) << log;

    // The next call starts the program now installed.
    ScopedVariables variables({ { "OSTREL_RUNTIME_DIR", m_runtime }, { "XDG_DATA_HOME", m_data }, { "OSTREL_IDLE_CHECK_SECONDS", "5" } });
    Ref<INCService> client(NewLaunchingClient());
    // Nothing answers on the control pipe, so the launcher starts AgentPath() and this call
    // reaches the new agent, which reports its own pid.
    data::IKQMap* result = Status(client);
    pid_t fresh = static_cast<pid_t>(Number(result, "pid"));
    // Recorded before any assertion, so TearDown ends the process even if a later check fails.
    m_launched.push_back(fresh);
    EXPECT_NE(fresh, old);
    std::error_code error;
    // /proc/<pid>/exe confirms the process runs the installed file; the error_code overload yields
    // an empty path instead of throwing if the process is gone.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(fresh) + "/exe", error).string(), AgentPath());
    EXPECT_EQ(result->Get(KQSTR("retiring")), data::IKQBool::False());
    client->Dispose(false);
}

TEST_F(RetirementTest, ARemovedProgramRetiresToo)
{
    UseInfoLogging();
    pid_t agent = StartAgent(60);
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> resting(NewClient(1));
    resting->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
    // Only a resting client is connected, so the agent quits at once with 0 calls in progress.
    std::filesystem::remove(AgentPath());
    EXPECT_EQ(WaitForExit(agent), 0);
    EXPECT_NE(kqtest::ReadFileBytes(LogPath()).find("The agent's program '" + AgentPath() + "' was removed: quitting once the 0 calls in progress are done"),
        std::string::npos);
}

TEST_F(RetirementTest, OtherFilesBesideTheProgramChangeNothing)
{
    pid_t agent = StartAgent(60);
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(1));
    // New names, renames and writes beside the program, and a touch of it.
    kqtest::WriteFileBytes(m_home + "/bin/notes", "x");
    std::filesystem::rename(m_home + "/bin/notes", m_home + "/bin/notes.old");
    ::chmod(AgentPath().c_str(), 0700);
    // The watch runs on a thread of its own: look for a while that none of
    // it starts a retirement.
    for (int i = 0; i < 20; ++i) {
        base::AutoReleasePoolScope pool;
        EXPECT_EQ(Status(client)->Get(KQSTR("retiring")), data::IKQBool::False());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(IsRunning(agent));
}

TEST_F(RetirementTest, AStartingAgentWaitsForOneThatIsStillQuitting)
{
    // The lock of an agent that has closed its pipes but not yet ended.
    std::string lockPath = m_runtime + "/com.talvo.kta.ZVServiceManager.4-"
        + kqtest::Text(system::IKQEnvironment::Instance()->UserName()) + ".lock";
    int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // LOCK_EX blocks until it is granted; in the fixture's fresh runtime directory it is free.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pid_t agent = StartAgent(60);
    // After 700 ms the agent is still running but has not created its control pipe: it waits for
    // the lock instead of serving or exiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(IsRunning(agent));
    EXPECT_FALSE(std::filesystem::exists(CtrlPipe()));
    ::close(held); // The quitting agent ends.
    // Closing the descriptor releases the flock, and the waiting agent then goes on to serve.
    EXPECT_TRUE(WaitUntilServing());
    EXPECT_TRUE(IsRunning(agent));
}

}
