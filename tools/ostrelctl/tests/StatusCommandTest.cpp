// "ostrelctl status" against a real agent in an isolated tree.

#include "AgentFixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/system/IKQEnvironment.h>

#ifndef OSTRELCTL_PATH
#error "OSTRELCTL_PATH names the program under test"
#endif

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

// The result of one ostrelctl run: its exit code, or -1 when it did not exit normally, so a crash
// never matches the expected 0, 2 or 6, plus everything it wrote to stdout and stderr.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class StatusCommandTest : public kqtest::AgentFixture {
protected:
    Outcome RunStatus(const std::string& arguments)
    {
        // OSTREL_RUNTIME_DIR points ostrelctl at the fixture's agent. The arguments are left
        // unquoted, so "--json" arrives as its own word. Both output streams go to files in the
        // test folder and are read back after the run.
        std::string command = "OSTREL_RUNTIME_DIR='" + m_runtime + "' '" OSTRELCTL_PATH "' status " + arguments + " >'"
            + m_dir.File("out") + "' 2>'" + m_dir.File("err") + "'";
        int status = std::system(command.c_str());
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(m_dir.File("out")),
            kqtest::ReadFileBytes(m_dir.File("err")) };
    }

    static INCRequest* Call(const char* name) { return INCRequest::Request(data::IKQString::UTF8String(name)); }

    // Sends one demo event for app.alpha to session-A. It either ends a pending poll of that
    // session or is queued for it.
    void Dispatch(INCService* client, const char* text)
    {
        // Frees the autoreleased map and request on each call rather than at the end of the test.
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* event = data::IKQMutableMap::Map();
        event->Set(KQSTR("type"), KQSTR("demo.greeting"));
        event->Set(KQSTR("scope"), data::IKQNumber::Int(0));
        event->Set(KQSTR("appid"), KQSTR("app.alpha"));
        event->Set(KQSTR("data"), data::IKQString::UTF8String(text));
        event->Set(KQSTR("sessionid"), KQSTR("session-A"));
        INCRequest* dispatch = Call("merx.dispatchevent");
        dispatch->Params()->Set(KQSTR("event"), event);
        client->Execute(dispatch);
    }

    static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// With no agent, the exit code is 6, stdout stays empty and stderr names the missing control pipe.
// An unknown option still gives 2.
TEST_F(StatusCommandTest, WithoutAnAgentItSaysSoAndExitsWithSix)
{
    Outcome result = RunStatus("");
    EXPECT_EQ(result.status, 6);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ostrelctl: the agent is not running (no pipe at " + CtrlPipe() + ")\n");
    // It never starts one.
    EXPECT_FALSE(std::filesystem::exists(CtrlPipe()));
    EXPECT_EQ(RunStatus("--bogus").status, 2);
}

TEST_F(StatusCommandTest, PeopleAndScriptsEachGetTheirForm)
{
    // The 60 shows up again in the expected idle check period: "every 1 min 0 s" and
    // idlecheckseconds 60.000.
    pid_t agent = StartAgent(60);
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewClient(2));
    // A session with two events waiting: it polls once, the first event ends
    // that poll, and two more stay queued.
    std::thread poll([&] {
        base::AutoReleasePoolScope pool;
        INCRequest* request = Call("merx.waitforevent");
        request->Params()->Set(KQSTR("sessionid"), KQSTR("session-A"));
        client->Execute(request);
    });
    // Waits until the poll has made the session exist. This way "one" ends that poll instead of
    // being queued; otherwise three events would be queued, not two.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        base::AutoReleasePoolScope pool;
        auto* sessions = dynamic_cast<data::IKQList*>(client->Execute(Call("ostrel.status"))->Results()->Get(KQSTR("sessions")));
        return sessions && sessions->Count() == 1;
    }));
    Dispatch(client, "one");
    // The poll returns once "one" has been delivered, so only "two" and "three" stay queued.
    poll.join();
    Dispatch(client, "two");
    Dispatch(client, "three");
    // One client on the service pipe stays connected while ostrelctl asks.
    client->Dispose(false);
    Ref<INCService> service(NewServiceClient(1));
    // A round trip makes sure the service-pipe connection exists before ostrelctl counts clients.
    service->Execute(Call("NCOMM_PING"));
    std::string pid = std::to_string(agent);

    Outcome human;
    // Retried because the agent may still count the disposed client for a moment.
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        human = RunStatus("");
        return Contains(human.out, "connected clients:   2 ");
    })) << human.out << human.err;
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.err, "");
    // rfind at position 0 is a prefix test; the start time that follows varies.
    EXPECT_EQ(human.out.rfind("Ostrel agent " OSTREL_VERSION " (pid " + pid + ")\nstarted:             ", 0), 0u) << human.out;
    // Each expected line is matched as a fragment, so varying parts such as the idle time fall
    // between fragments.
    for (const std::string& line : {
             "configuration file:  " + m_home + "/configuration/StartupOptions.xml\n",
             "log file:            " + LogPath() + "\n",
             std::string("connected clients:   2 (control pipe 1, service pipe 1; this call included)\n"),
             std::string("calls in progress:   1\n"),
             std::string("sessions:            1\n  session-A  app app.alpha  2 queued  idle "),
             std::string(" (every 1 min 0 s)\n"),
             std::string("still alive:         1 other client is connected: the idle check keeps the agent while any is\n"),
         })
        EXPECT_TRUE(Contains(human.out, line)) << line << "\n" << human.out;

    Outcome json = RunStatus("--json");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
    // The only newline is the final character, so the output is exactly one line.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1); // One line.
    // Members are matched as substrings together with their neighbouring commas or brackets; the
    // session object's keys are expected in alphabetical order.
    for (const std::string& member : {
             "\"pid\":" + pid + ",",
             std::string("\"version\":\"" OSTREL_VERSION "\""),
             std::string("\"clients\":2,"),
             std::string("\"serviceclients\":1,"),
             std::string("\"retiring\":false,"),
             std::string("\"sessions\":[{\"appid\":\"app.alpha\",\"idleseconds\":"),
             std::string(",\"queued\":2,\"sessionid\":\"session-A\"}]"),
             "\"configfile\":\"" + m_home + "/configuration/StartupOptions.xml\"",
             std::string("\"idlecheckseconds\":60.000,"),
         })
        EXPECT_TRUE(Contains(json.out, member)) << member << "\n" << json.out;
}

}
