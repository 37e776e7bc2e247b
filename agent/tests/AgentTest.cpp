#include "AgentFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/system/KQNotification.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

class AgentTest : public kqtest::AgentFixture {
protected:
    // The default configuration at log level INFO.
    void UseInfoLogging()
    {
        WriteConfig(kqtest::ConfigXml(
            "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
            "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>3</kqint></kqentry></kqmap></kqentry>"));
    }

    bool LogContains(const std::string& text)
    {
        return kqtest::WaitUntil([&] { return kqtest::ReadFileBytes(LogPath()).find(text) != std::string::npos; });
    }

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

    INCResult* Call(INCService* client, const char* call, data::IKQMap* params)
    {
        INCRequest* request = INCRequest::Request(data::IKQString::UTF8String(call));
        for (auto* it = params->EntryIterator(); it->HasNext();) {
            auto pair = it->Next();
            request->Params()->Set(pair.key, pair.value);
        }
        return client->Execute(request);
    }
};

TEST_F(AgentTest, TwoSessionsExchangeEvents)
{
    UseInfoLogging();
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(4));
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
    ASSERT_TRUE(LogContains("Updating EventQueue(session-A)"));
    ASSERT_TRUE(LogContains("Updating EventQueue(session-B)"));
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    data::IKQMap* event = EventMap("session-A", "app.alpha", "hello from A");
    params->Set(KQSTR("event"), event);
    INCResult* dispatched = Call(client, "merx.dispatchevent", params);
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
    data::IKQMutableMap* poll = data::IKQMutableMap::Map();
    poll->Set(KQSTR("sessionid"), KQSTR("s1"));
    // The first poll makes the queue; a dispatch from another thread ends it.
    std::thread first([&] {
        base::AutoReleasePoolScope pool;
        Call(client, "merx.waitforevent", poll);
    });
    // Until the queue exists, dispatches reach nobody: repeat the first one.
    std::atomic<bool> firstDone { false };
    std::thread marker([&] {
        first.join();
        firstDone = true;
    });
    while (!firstDone) {
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("event"), EventMap("other", "app", "wake"));
        Call(client, "merx.dispatchevent", params);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    marker.join();
    // The queue exists now: two events wait in it, behind any late wake-ups.
    for (const char* text : { "one", "two" }) {
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("event"), EventMap("other", "app", text));
        Call(client, "merx.dispatchevent", params);
    }
    INCResult* result = Call(client, "merx.waitforevent", poll);
    auto* events = dynamic_cast<data::IKQList*>(result->Results()->Get(KQSTR("event")));
    ASSERT_NE(events, nullptr);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < events->Count(); ++i) {
        std::string text = kqtest::Describe(dynamic_cast<data::IKQMap*>(events->Get(i))->Get(KQSTR("data")));
        if (text != "wake")
            texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string> { "one", "two" }));
}

TEST_F(AgentTest, FailedCallsReportStatusAndMessage)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(1));
    std::string unknown = kqtest::MessageOf<NCException>([&] { Call(client, "kta.invoke", data::IKQMutableMap::Map()); });
    EXPECT_EQ(unknown, "No RequestCreator for call 'kta.invoke' found");
    INCResult* result = Call(client, "merx.waitforevent", data::IKQMutableMap::Map());
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("status"))), "-1");
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("message"))), "");
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    params->Set(KQSTR("event"), KQSTR("not a map"));
    result = Call(client, "merx.dispatchevent", params);
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("status"))), "-1");
    EXPECT_NE(kqtest::Describe(result->Results()->Get(KQSTR("message"))).find("Cannot cast"), std::string::npos);
}

TEST_F(AgentTest, ASecondInstanceExitsAndTheFirstKeepsServing)
{
    pid_t first = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    pid_t second = StartAgent();
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_TRUE(IsRunning(first));
    EXPECT_TRUE(WaitUntilServing());
}

TEST_F(AgentTest, AStaleSocketFileIsReplaced)
{
    kqtest::WriteFileBytes(CtrlPipe(), "left over");
    StartAgent();
    EXPECT_TRUE(WaitUntilServing());
}

TEST_F(AgentTest, IdleAgentQuitsOnlyWhenNoClientIsConnected)
{
    pid_t agent = StartAgent(1.0);
    // Connect once and keep the connection: from then on a client is connected
    // at every idle check.
    Ref<INCService> client(NewClient(1));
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
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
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
    for (const Row& row : rows) {
        ::unlink((m_home + "/configuration/StartupOptions.xml").c_str());
        ::unlink(StderrPath().c_str());
        if (!row.config.empty())
            WriteConfig(row.config);
        EXPECT_EQ(WaitForExit(StartAgent()), 1) << row.what;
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
    kill(agent, SIGTERM);
    EXPECT_EQ(WaitForExit(agent), 0);
    struct stat info;
    EXPECT_NE(::stat(CtrlPipe().c_str(), &info), 0); // The socket file went with it.
    // Closing its pipes is part of a clean quit, not an error.
    std::string log = kqtest::ReadFileBytes(LogPath());
    EXPECT_EQ(log.find(" : ERROR "), std::string::npos) << log;
}

}
