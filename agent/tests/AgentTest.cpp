/*
 * Integration tests that start the real agent through AgentFixture and talk to it over its control
 * pipe. They cover the merx calls (waitforevent polls and dispatchevent), how failed calls are
 * reported, single-instance behaviour, every way the agent quits, and its log format. The helpers
 * in AgentTest build event maps and send every request through Call. OpenSession must run before
 * any dispatch a session should see, because a session's queue only exists after its first poll.
 * Many checks read the log file, so they depend on the configured log level and on the working
 * directory matching the fixture's LogPath.
 */
#include "AgentFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/NCUtils.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/system/KQNotification.h>
#include <talvo_kta/MERXEventQueueManager.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

// Adds request helpers to the fixture. Each helper takes an INCService client, so several threads
// can share one client as long as it allows enough connections.
class AgentTest : public kqtest::AgentFixture {
protected:
    // The default configuration at log level INFO.
    void UseInfoLogging()
    {
        // The working directory [APPDATA]/Talvo/Ostrel4 puts the log under
        // m_data/Talvo/Ostrel4/logs, which is the file LogPath reads.
        WriteConfig(kqtest::ConfigXml(
            "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
            "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>3</kqint></kqentry></kqmap></kqentry>"));
    }

    bool LogContains(const std::string& text)
    {
        // Rereads the whole log through WaitUntil until the text appears, so a line written
        // shortly after a request still counts. Returns false only if WaitUntil gives up.
        return kqtest::WaitUntil([&] { return kqtest::ReadFileBytes(LogPath()).find(text) != std::string::npos; });
    }

    // A demo.greeting event with scope 0. The session id names the sending session, and
    // TwoSessionsExchangeEvents shows that both the sender's queue and other queues receive it.
    static data::IKQMap* EventMap(const char* session, const char* appid, const char* text)
    {
        data::IKQMutableMap* event = data::IKQMutableMap::Map();
        event->Set(KQSTR("type"), KQSTR("demo.greeting"));
        event->Set(KQSTR("scope"), data::IKQNumber::Int(0));
        event->Set(KQSTR("appid"), data::IKQString::UTF8String(appid));
        event->Set(KQSTR("data"), data::IKQString::UTF8String(text));
        event->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
        return event;
    }

    // Copies each entry of params into the request's own parameter map and executes it. Errors
    // raised by Execute, such as NCException for an unknown call, reach the caller.
    INCResult* Call(INCService* client, const char* call, data::IKQMap* params)
    {
        INCRequest* request = INCRequest::Request(data::IKQString::UTF8String(call));
        for (auto* it = params->EntryIterator(); it->HasNext();) {
            auto pair = it->Next();
            request->Params()->Set(pair.key, pair.value);
        }
        return client->Execute(request);
    }

    // Sends from a session named "other", so none of the tests' own sessions is ever the sender.
    INCResult* Dispatch(INCService* client, const char* text)
    {
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("event"), EventMap("other", "app", text));
        return Call(client, "merx.dispatchevent", params);
    }

    // The session's queue exists once its first poll is over: until then
    // dispatches reach nobody, so "wake" is repeated until it returns.
    void OpenSession(INCService* client, const char* session)
    {
        std::atomic<bool> polled { false };
        // The first poll blocks until an event arrives, so it runs on its own thread while this
        // thread keeps dispatching.
        std::thread first([&] {
            base::AutoReleasePoolScope pool;
            data::IKQMutableMap* poll = data::IKQMutableMap::Map();
            poll->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
            Call(client, "merx.waitforevent", poll);
            polled = true;
        });
        // Up to 1000 wake-ups 20 ms apart, about 20 seconds in all. Wake-ups sent before the queue
        // exists are lost, and the first one after it exists ends the poll. One more may slip in
        // before polled is seen, which is why Poll filters "wake".
        for (int i = 0; i < 1000 && !polled; ++i) {
            base::AutoReleasePoolScope pool;
            Dispatch(client, "wake");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        first.join();
        // Joining first means the thread has finished before the assertion can end the test.
        ASSERT_TRUE(polled);
    }

    // One poll of `session`: the texts of its events, late wake-ups left out.
    std::vector<std::string> Poll(INCService* client, const char* session)
    {
        data::IKQMutableMap* poll = data::IKQMutableMap::Map();
        poll->Set(KQSTR("sessionid"), data::IKQString::UTF8String(session));
        INCResult* result = Call(client, "merx.waitforevent", poll);
        // A result with no event list yields an empty vector. Each event's "data" field is turned
        // into text by Describe.
        auto* events = dynamic_cast<data::IKQList*>(result->Results()->Get(KQSTR("event")));
        std::vector<std::string> texts;
        for (int32_t i = 0; events && i < events->Count(); ++i) {
            std::string text = kqtest::Describe(dynamic_cast<data::IKQMap*>(events->Get(i))->Get(KQSTR("data")));
            if (text != "wake")
                texts.push_back(text);
        }
        return texts;
    }

    // "event 0", "event 1", and so on, so a mismatch shows exactly which event moved or went
    // missing.
    static std::vector<std::string> Numbered(int count)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i)
            texts.push_back("event " + std::to_string(i));
        return texts;
    }
};

TEST_F(AgentTest, TwoSessionsExchangeEvents)
{
    UseInfoLogging();
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(4));
    // Each poller thread writes only its own slot, chosen by the captured index i.
    std::string received[2];
    std::vector<std::thread> pollers;
    const char* sessions[] = { "session-A", "session-B" };
    for (int i = 0; i < 2; ++i) {
        pollers.emplace_back([&, i] {
            base::AutoReleasePoolScope pool;
            data::IKQMutableMap* params = data::IKQMutableMap::Map();
            params->Set(KQSTR("sessionid"), data::IKQString::UTF8String(sessions[i]));
            INCResult* result = Call(client, "merx.waitforevent", params);
            received[i] = kqtest::Describe(result->Results()->Get(KQSTR("event")));
        });
    }
    // Waiting on the log instead of sleeping: A's event may only be dispatched once both queues
    // exist, or a session would miss it.
    ASSERT_TRUE(LogContains("Updating EventQueue(session-A)"));
    ASSERT_TRUE(LogContains("Updating EventQueue(session-B)"));
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    data::IKQMap* event = EventMap("session-A", "app.alpha", "hello from A");
    params->Set(KQSTR("event"), event);
    INCResult* dispatched = Call(client, "merx.dispatchevent", params);
    // "0" is the success status; the failed calls in FailedCallsReportStatusAndMessage return
    // "-1".
    EXPECT_EQ(kqtest::Describe(dispatched->Results()->Get(KQSTR("status"))), "0");
    for (auto& poller : pollers)
        poller.join();
    for (const std::string& list : received) {
        EXPECT_NE(list.find("hello from A"), std::string::npos) << list;
        EXPECT_NE(list.find("app.alpha"), std::string::npos) << list;
    }
}

TEST_F(AgentTest, APollOnAQueueWithEventsReturnsThemAtOnceInOrder)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(2));
    // The queue exists from here on, and no poll is waiting on it.
    OpenSession(client, "s1");
    // The queue exists now: two events wait in it, behind any late wake-ups.
    for (const char* text : { "one", "two" })
        Dispatch(client, text);
    // The poll must find both texts already queued and return them together, in dispatch order.
    EXPECT_EQ(Poll(client, "s1"), (std::vector<std::string> { "one", "two" }));
}

TEST_F(AgentTest, AListenerThatStopsPollingDoesNotHoldItsSendersBack)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(2));
    OpenSession(client, "hung");
    // Its host stops polling: enough events for several dispatches to find
    // it behind, each answered long before a poll's 60-second time-out.
    std::vector<std::string> texts = Numbered(3 * talvo_kta::MERXEventQueueManager::kPushBackFrom);
    for (const std::string& text : texts) {
        base::AutoReleasePoolScope pool;
        auto start = std::chrono::steady_clock::now();
        INCResult* result = Dispatch(client, text.c_str());
        EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("status"))), "0");
        // ASSERT stops the loop at the first slow dispatch instead of timing all of the remaining
        // ones.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << text;
    }
    // Back at last, it has every event, in order.
    EXPECT_EQ(Poll(client, "hung"), texts);
}

TEST_F(AgentTest, ASlowListenerStillReceivesEverythingInOrder)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // Four connections, so two listeners can each hold a waiting poll while the main thread
    // dispatches.
    Ref<INCService> client(NewClient(4));
    OpenSession(client, "slow");
    OpenSession(client, "quick");
    std::vector<std::string> texts = Numbered(5 * talvo_kta::MERXEventQueueManager::kPushBackFrom);
    std::vector<std::string> received[2];
    std::vector<std::thread> listeners;
    const char* sessions[] = { "slow", "quick" };
    for (int i = 0; i < 2; ++i) {
        listeners.emplace_back([&, i] {
            // Bounded: each poll returns at the latest at its time-out.
            for (int polls = 0; polls < 10000 && received[i].size() < texts.size(); ++polls) {
                base::AutoReleasePoolScope pool;
                for (std::string& text : Poll(client, sessions[i]))
                    received[i].push_back(std::move(text));
                // The slow one takes its time over every answer, so that
                // the sender runs ahead of it.
                if (i == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The main thread dispatches while both listeners poll concurrently. The 100 ms pause after
    // each of the slow listener's polls lets events pile up in its queue.
    for (const std::string& text : texts) {
        base::AutoReleasePoolScope pool;
        EXPECT_EQ(kqtest::Describe(Dispatch(client, text.c_str())->Results()->Get(KQSTR("status"))), "0");
    }
    for (auto& listener : listeners)
        listener.join();
    // Both listeners must receive exactly the sent texts, in order; the wake-ups left over from
    // OpenSession are dropped by Poll.
    EXPECT_EQ(received[0], texts);
    EXPECT_EQ(received[1], texts);
}

TEST_F(AgentTest, FailedCallsReportStatusAndMessage)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(1));
    // An unknown call name makes Execute throw NCException, carrying the same text that
    // IRequestFactory gives in EventQueueTest.
    std::string unknown = kqtest::MessageOf<NCException>([&] { Call(client, "kta.invoke", data::IKQMutableMap::Map()); });
    EXPECT_EQ(unknown, "No RequestCreator for call 'kta.invoke' found");
    // waitforevent without a sessionid does not throw: it answers with status -1 and an empty
    // message.
    INCResult* result = Call(client, "merx.waitforevent", data::IKQMutableMap::Map());
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("status"))), "-1");
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("message"))), "");
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    // The event is a string instead of a map, so the request reports a cast failure in its
    // message.
    params->Set(KQSTR("event"), KQSTR("not a map"));
    result = Call(client, "merx.dispatchevent", params);
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("status"))), "-1");
    EXPECT_NE(kqtest::Describe(result->Results()->Get(KQSTR("message"))).find("Cannot cast"), std::string::npos);
}

TEST_F(AgentTest, ASecondInstanceExitsAndTheFirstKeepsServing)
{
    pid_t first = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // Started while the first agent is serving, it must exit with 0, and the first must stay up
    // and keep serving.
    pid_t second = StartAgent();
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_TRUE(IsRunning(first));
    EXPECT_TRUE(WaitUntilServing());
}

TEST_F(AgentTest, AStaleSocketFileIsReplaced)
{
    // An ordinary file sits where the control socket goes; the agent must still manage to serve at
    // that path.
    kqtest::WriteFileBytes(CtrlPipe(), "left over");
    StartAgent();
    EXPECT_TRUE(WaitUntilServing());
}

TEST_F(AgentTest, IdleAgentQuitsOnlyWhenNoClientIsConnected)
{
    // The idle check runs every second instead of every 60.
    pid_t agent = StartAgent(1.0);
    // Connect once and keep the connection: from then on a client is connected
    // at every idle check.
    Ref<INCService> client(NewClient(1));
    // Pings until one succeeds, since the agent may not be serving yet. The same connection then
    // stays open for the rest of the test.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        try {
            base::AutoReleasePoolScope pool;
            client->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
            return true;
        } catch (const base::IKQException&) {
            return false;
        }
    }));
    // Several idle checks pass while the client stays connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(IsRunning(agent));
    // Closing the only connection lets the next idle check find no client, so the agent must quit
    // with status 0.
    client->Dispose(false);
    EXPECT_EQ(WaitForExit(agent), 0);
    struct stat info;
    EXPECT_NE(::stat(CtrlPipe().c_str(), &info), 0); // The socket file went with it.
    // Closing its pipes is part of a clean quit, not an error.
    std::string log = kqtest::ReadFileBytes(LogPath());
    EXPECT_EQ(log.find(" : ERROR "), std::string::npos) << log;
}

TEST_F(AgentTest, UninstallNotificationStopsAServingAgent)
{
    pid_t agent = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(1));
    // The ping proves the agent is serving; with the idle check at 60 seconds, only the
    // notification can make it quit within WaitForExit's bound.
    client->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
    EXPECT_GE(system::KQNotification::Post(KQSTR("com.talvo.kta.ZVServiceManager.4.uninstall")), 1);
    EXPECT_EQ(WaitForExit(agent), 0);
}

TEST_F(AgentTest, LogFileStartsWithAByteOrderMarkAndUsesTheLineFormat)
{
    UseInfoLogging();
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    ASSERT_TRUE(LogContains("milli-seconds to start"));
    std::string log = kqtest::ReadFileBytes(LogPath());
    // The UTF-8 byte order mark, the three bytes EF BB BF.
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    // Lines have the form "date time : LEVEL  message". Two spaces follow INFO, and the line is
    // matched whole, including its trailing newline.
    std::regex started(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : INFO  ServiceManager took \d+ milli-seconds to start\n)");
    EXPECT_TRUE(std::regex_search(log, started)) << log;
}

TEST_F(AgentTest, ConfigurationErrorsEndStartUpWithStatusOne)
{
    struct Row {
        const char* what;
        std::string config; // Empty: no file at all.
        const char* reason;
        bool inLogFile;
    } rows[] = {
        { "missing file", "", "StartupOptions.xml') failed <2: No such file or directory>", false },
        { "not a map", "<?xml version=\"1.0\"?><kqconfig><kqlist/></kqconfig>", "Cannot cast <", false },
        { "unset variable", kqtest::ConfigXml("<kqentry key=\"workingDir\"><kqstring>[OSTREL_TEST_UNSET]/x</kqstring></kqentry>"),
            "Env not set: 'OSTREL_TEST_UNSET'", false },
        { "loglevel of the wrong type",
            kqtest::ConfigXml("<kqentry key=\"workingDir\"><kqstring>[APPDATA]/w</kqstring></kqentry>"
                              "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqstring>3</kqstring>"
                              "</kqentry></kqmap></kqentry>"),
            "Cannot cast <", true },
    };
    // Each row starts with no configuration file and no stderr file, so output from an earlier row
    // cannot satisfy a later one.
    for (const Row& row : rows) {
        ::unlink((m_home + "/configuration/StartupOptions.xml").c_str());
        ::unlink(StderrPath().c_str());
        if (!row.config.empty())
            WriteConfig(row.config);
        // Every configuration error must end the agent with status 1.
        EXPECT_EQ(WaitForExit(StartAgent()), 1) << row.what;
        // Only the last row looks in the log file, placed by its workingDir [APPDATA]/w; the other
        // rows look in stderr.
        std::string said = kqtest::ReadFileBytes(row.inLogFile ? m_data + "/w/logs/Ostrel_native.log" : StderrPath());
        EXPECT_NE(said.find(" : ERROR "), std::string::npos) << row.what << ": " << said;
        EXPECT_NE(said.find(row.reason), std::string::npos) << row.what << ": " << said;
    }
}

}

namespace {

TEST_F(AgentTest, TermSignalShutsDownCleanly)
{
    pid_t agent = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // With the idle check at 60 seconds, the signal is the only reason for the agent to quit here.
    kill(agent, SIGTERM);
    EXPECT_EQ(WaitForExit(agent), 0);
    struct stat info;
    EXPECT_NE(::stat(CtrlPipe().c_str(), &info), 0); // The socket file went with it.
    // Closing its pipes is part of a clean quit, not an error.
    std::string log = kqtest::ReadFileBytes(LogPath());
    EXPECT_EQ(log.find(" : ERROR "), std::string::npos) << log;
}

}

namespace {

// A client that leaves without saying goodbye, as a host process that ends
// does: after whole requests, or in the middle of one.
TEST_F(AgentTest, AConnectionEndedBetweenRequestsIsNormalOneCutInsideARequestIsAnError)
{
    // Log level 4 instead of UseInfoLogging's 3, so the DEBUG line the first row expects can be
    // written.
    WriteConfig(kqtest::ConfigXml(
        "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
        "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>4</kqint></kqentry></kqmap></kqentry>"));
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    struct Row {
        const char* what;
        int requests;
        bool cutInside;
        const char* logged;
    } rows[] = {
        { "after two requests", 2, false, " : DEBUG KQNative connection ended by the client after 2 requests\n" },
        { "inside the second request", 1, true, " : ERROR kqfoundation::io::KQEndOfFile: <End Of File>" },
    };
    for (const Row& row : rows) {
        base::AutoReleasePoolScope pool;
        // The connection is built by hand instead of with NewClient, so the test controls exactly
        // which bytes reach the agent before the close.
        io::IKQChannel* channel = INCChannelFactory::PipeFactory(data::IKQString::UTF8String(CtrlPipe().c_str()))->Connect();
        io::IKQChannel* reader = io::IKQBufferedReader::Reader(channel, 4096);
        io::IKQChannel* writer = io::IKQBufferedWriter::Writer(channel, 4096);
        io::IKQSerializer* serializer = NCUtils::Connect(reader, writer);
        // The handshake comes before any request, as on a normal connection.
        NCUtils::DoHandshake(serializer, NCUtils::HandshakeInfo());
        for (int i = 0; i < row.requests; ++i) {
            // A request on the wire is a two-element list: the call name, then the parameter map.
            data::IKQMutableList* request = data::IKQMutableList::List(2);
            request->Add(KQSTR("NCOMM_PING"));
            request->Add(data::IKQMutableMap::Map());
            serializer->Serialize(request)->Flush();
            // Each answer is read before the next request is sent, so every request has finished
            // when the channel closes.
            ASSERT_NE(serializer->Deserialize(), nullptr) << row.what;
        }
        if (row.cutInside) {
            writer->Write("\x00\x00", 2); // Half of a value's type.
            writer->Flush();
        }
        // Closing without any goodbye, as a host process that ends would.
        channel->Close();
        EXPECT_TRUE(LogContains(row.logged)) << row.what << ": " << kqtest::ReadFileBytes(LogPath());
        // Only the clean row checks for ERROR. The rows run in order, so the second row's ERROR
        // line is written after this check.
        if (!row.cutInside) {
            EXPECT_EQ(kqtest::ReadFileBytes(LogPath()).find(" : ERROR "), std::string::npos) << row.what;
        }
    }
}

TEST_F(AgentTest, EveryWayOfQuittingLogsItsReasonOnce)
{
    struct Row {
        const char* reason;
        std::function<void(pid_t)> ask;
        const char* logged;
    } rows[] = {
        { "idle", [](pid_t) {}, " : INFO  No client is connected at the idle check: quitting\n" },
        { "SIGTERM", [](pid_t agent) { kill(agent, SIGTERM); }, " : INFO  SIGTERM received: quitting\n" },
        { "SIGINT", [](pid_t agent) { kill(agent, SIGINT); }, " : INFO  SIGINT received: quitting\n" },
        { "uninstall", [](pid_t) { system::KQNotification::Post(KQSTR("com.talvo.kta.ZVServiceManager.4.uninstall")); },
            " : INFO  Uninstall notification received: quitting\n" },
    };
    for (const Row& row : rows) {
        // Rewriting the configuration at INFO each time makes sure the INFO quit lines are logged.
        UseInfoLogging();
        bool idle = std::string(row.reason) == "idle";
        // The idle check is one second for the idle row only; the others use 60 seconds so the
        // idle check cannot beat their trigger.
        pid_t agent = StartAgent(idle ? 1.0 : 60);
        ASSERT_TRUE(WaitUntilServing()) << row.reason;
        row.ask(agent);
        ASSERT_EQ(WaitForExit(agent), 0) << row.reason;
        std::string log = kqtest::ReadFileBytes(LogPath());
        std::size_t first = log.find(row.logged);
        EXPECT_NE(first, std::string::npos) << row.reason << ": " << log;
        // Earlier rows' quit lines come before this row's line, so searching only after it checks
        // that this agent logged a single quit reason.
        EXPECT_EQ(log.find(": quitting\n", first + std::strlen(row.logged)), std::string::npos) << row.reason << ": " << log;
    }
}

// The host that started an agent may read its output until it ends: an agent
// that waits for another to let go of the lock must not keep it.
TEST_F(AgentTest, AnAgentWaitingForTheInstanceLockLetsGoOfItsOutputFirst)
{
    // The first agent stays serving, so the second one has to wait for the lock.
    pid_t first = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // A stand-in for a quitting agent: it holds the lock; the new agent waits.
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    pid_t second = fork();
    if (second == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        close(output[1]);
        // The same runtime and data directories as the fixture, so the second agent competes with
        // the first for the lock.
        setenv("OSTREL_RUNTIME_DIR", m_runtime.c_str(), 1);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        std::string program = m_home + "/bin/ostrel";
        execl(program.c_str(), program.c_str(), "-launchedbymerx", static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    // Recorded with the agents StartAgent started.
    m_started.push_back(second);
    // The parent closes its own write end, or read would never see end of file.
    close(output[1]);
    char byte;
    // Reads until every writer has closed the pipe. That end of file must come while the second
    // agent is still running, as the next check requires.
    while (read(output[0], &byte, 1) > 0) {
    }
    close(output[0]);
    // End of file while the second agent still waits for the lock.
    EXPECT_TRUE(IsRunning(second));
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_TRUE(IsRunning(first));
}

}
