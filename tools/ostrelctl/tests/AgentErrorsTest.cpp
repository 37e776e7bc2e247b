// The agent commands' errors, as a person at a prompt meets them: what is
// checked before any call, and how a failed call is worded by what is known
// of the agent (not running and no program to start; up but refusing the
// call; up and answering).

#include "TestSupport.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/ncomm/NCException.h>

#ifndef OSTRELCTL_PATH
#error "OSTRELCTL_PATH names the ostrelctl program"
#endif
#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the default configuration"
#endif

using namespace kqfoundation;

namespace {

std::string Text(data::IKQString* string)
{
    base::AutoReleasePoolScope pool;
    return string->UTF8String();
}

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Outcome {
    int status;
    std::string err;
};

// Where the agent would be: not running and no program to start; a stand-in
// on the control pipe refusing every call; the real agent, started on demand.
enum class Agent { Missing, Refusing, Real };

// Answers pings (the host does) and refuses every call.
class RefusingPeer final : public ncomm::INCHost::IDelegate {
public:
    data::IKQString* Id() override { return KQSTR("RefusingPeer"); }
    void Execute(ncomm::INCHost::IRequest* request) override
    {
        ncomm::NCException::Throw(KQSTR("Refused"), request->Call());
    }
    void NCommError(base::IKQException&) override { }
};

class AgentErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.File("run"));
        // This process computes the pipe names with the environment the
        // commands get.
        setenv("OSTREL_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
    }

    void TearDown() override
    {
        if (m_server)
            m_server->Close();
        // The wrapper's pid is the agent's (exec keeps it).
        std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
        for (int pid; starts >> pid;)
            kill(pid, SIGTERM);
    }

    std::string Home(Agent agent) const { return m_dir.File(agent == Agent::Real ? "install" : "nowhere"); }

    // Cases run in the order given; a real agent, once started, stays up
    // until the test ends.
    void Prepare(Agent agent)
    {
        if (agent != Agent::Refusing && m_server) {
            m_server->Close();
            m_server = nullptr;
            std::filesystem::remove(Text(ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName()));
        }
        if (agent == Agent::Refusing && !m_server) {
            base::AutoReleasePoolScope pool;
            m_peer = AdoptRef(new RefusingPeer());
            m_server = io::IKQPipeServer::StreamServer(ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName(), 0, 0);
            ncomm::INCHost::Host(m_peer)->RunAsServer(m_server);
        }
        if (agent == Agent::Real && !std::filesystem::exists(Home(agent))) {
            std::string home = Home(agent);
            std::filesystem::create_directories(home + "/bin");
            std::filesystem::create_directories(home + "/configuration");
            std::filesystem::copy_file(OSTREL_DEFAULT_CONFIG, home + "/configuration/StartupOptions.xml");
            std::filesystem::copy_file(OSTREL_AGENT_BINARY, home + "/bin/ostrel.real");
            // The library starts bin/ostrel: a wrapper that notes each start.
            kqtest::WriteFileBytes(home + "/bin/ostrel",
                "#!/bin/sh\necho $$ >> '" + m_dir.File("starts") + "'\nexec '" + home + "/bin/ostrel.real' \"$@\"\n");
            ::chmod((home + "/bin/ostrel").c_str(), 0755);
        }
    }

    Outcome Run(Agent agent, const std::vector<std::string>& arguments)
    {
        Prepare(agent);
        std::string command = "cd " + Quote(m_dir.Path()) + " && env HOME=" + Quote(m_dir.Path())
            + " OSTREL_HOME=" + Quote(Home(agent)) + " OSTREL_RUNTIME_DIR=" + Quote(m_dir.File("run"))
            + " XDG_RUNTIME_DIR=" + Quote(m_dir.File("run")) + " XDG_DATA_HOME=" + Quote(m_dir.File("data"))
            + " OSTREL_IDLE_CHECK_SECONDS=5 " + Quote(OSTRELCTL_PATH);
        for (const std::string& argument : arguments)
            command += " " + Quote(argument);
        command += " >/dev/null 2>" + Quote(m_dir.File("stderr"));
        int status = std::system(command.c_str());
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(m_dir.File("stderr")) };
    }

    kqtest::TempDir m_dir;
    Ref<RefusingPeer> m_peer;
    Ref<io::IKQPipeServer> m_server;
};

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

TEST_F(AgentErrors, EachFailureIsWordedByWhatIsKnown)
{
    const std::string missing = "the agent is not running and there is no agent program at " + m_dir.File("nowhere")
        + "/bin/ostrel to start (OSTREL_HOME sets where it is looked for: $OSTREL_HOME/bin/ostrel)";
    struct Case {
        Agent agent;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message; // the first line on standard error
    };
    const std::vector<Case> cases = {
        // Text the library would refuse is a usage error, whatever the agent.
        { Agent::Missing, { "send", "t", "--app", "a", "--data", "x \xff y" }, 2, "ostrelctl: --data is not valid UTF-8 text" },
        { Agent::Refusing, { "send", "t", "--app", "a", "--data", "x \xff y" }, 2, "ostrelctl: --data is not valid UTF-8 text" },
        { Agent::Missing, { "send", "\xc0\xaf", "--app", "a" }, 2, "ostrelctl: TYPE is not valid UTF-8 text" },
        { Agent::Missing, { "send", "t", "--app", "a\xed\xa0\x80" }, 2, "ostrelctl: --app is not valid UTF-8 text" },
        { Agent::Missing, { "send", "t", "--app", "a", "--extension", "e\xf4\x90\x80\x80" }, 2,
            "ostrelctl: --extension is not valid UTF-8 text" },
        { Agent::Missing, { "listen", "--service", "s\xe2\x82" }, 2, "ostrelctl: --service is not valid UTF-8 text" },
        { Agent::Missing, { "check-updates", "--url", "http://h/\x80" }, 2, "ostrelctl: --url is not valid UTF-8 text" },
        { Agent::Missing, { "check-updates", "--url", "http://h/", "--etag", "\xfe" }, 2,
            "ostrelctl: --etag is not valid UTF-8 text" },
        // Every command refuses such text, before anything is done.
        { Agent::Missing, { "apps", "path", "x\xe9.desktop" }, 2, "ostrelctl: SPEC is not valid UTF-8 text" },
        { Agent::Missing, { "apps", "launch", "x.desktop", "--", "/tmp/a", "caf\xe9.txt" }, 2,
            "ostrelctl: ARGS... is not valid UTF-8 text" },
        { Agent::Missing, { "apps", "list", "--service", "s\xff" }, 2, "ostrelctl: --service is not valid UTF-8 text" },
        { Agent::Missing, { "ping", "--timeout", "3\xff" }, 2, "ostrelctl: --timeout is not valid UTF-8 text" },
        { Agent::Missing, { "zam", "token", "--client", "c\xc3", "--secret-stdin" }, 2, "ostrelctl: --client is not valid UTF-8 text" },
        { Agent::Missing, { "zam", "t\xe9" }, 2, "ostrelctl: argument 1 is not valid UTF-8 text" },
        { Agent::Missing, { "pkg", "create", "--comment", "\xff", "out.zip", "folder" }, 2, "ostrelctl: --comment is not valid UTF-8 text" },
        // No agent and nothing to start: said at once, with the path tried.
        { Agent::Missing, { "send", "t", "--app", "a", "--data", "caf\xc3\xa9" }, 6,
            "ostrelctl: the event could not be sent: " + missing },
        { Agent::Missing, { "ping", "--timeout", "3" }, 6, "ostrelctl: the agent cannot be pinged: " + missing },
        { Agent::Missing, { "listen", "--count", "1" }, 6, "ostrelctl: could not start listening: " + missing },
        { Agent::Missing, { "check-updates", "--url", "http://127.0.0.1:9/" }, 6,
            "ostrelctl: the update check could not start: " + missing },
        // Somebody answers on the control pipe but refuses the call: it did
        // not complete, and the agent was reached.
        { Agent::Refusing, { "send", "t", "--app", "a" }, 6, "ostrelctl: the event could not be sent: the call did not complete" },
        // The real agent, started on demand: the same bad text is still a
        // usage error; good text goes through.
        { Agent::Real, { "send", "t", "--app", "a", "--data", "fine" }, 0, "" },
        { Agent::Real, { "send", "t", "--app", "a", "--data", "x \xff y" }, 2, "ostrelctl: --data is not valid UTF-8 text" },
    };
    for (const Case& row : cases) {
        std::string line;
        for (const std::string& argument : row.arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        Outcome outcome = Run(row.agent, row.arguments);
        EXPECT_EQ(outcome.status, row.exitCode);
        EXPECT_EQ(FirstLine(outcome.err), row.message) << outcome.err;
    }
    // The bad text never reached the real agent: it was started once, for
    // the good event.
    std::istringstream starts(kqtest::ReadFileBytes(m_dir.File("starts")));
    int count = 0;
    for (int pid; starts >> pid;)
        ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(AgentErrors, UsageErrorsRepeatTheUsageLine)
{
    Outcome outcome = Run(Agent::Missing, { "send", "t", "--app", "a", "--service", "\xff" });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
        "ostrelctl: --service is not valid UTF-8 text\n"
        "Usage: ostrelctl send TYPE --app ID [--extension ID] [--data TEXT] [--service ID]\n");
    outcome = Run(Agent::Missing, { "pkg", "list", "--bogus", "x.zip" });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "ostrelctl: unknown option --bogus\nUsage: ostrelctl pkg list [options] FILE\n");
    // Paths are not text: a package name need not be UTF-8.
    outcome = Run(Agent::Missing, { "pkg", "list", "name\xff.zip" });
    EXPECT_EQ(outcome.status, 5) << outcome.err;
}

} // namespace
