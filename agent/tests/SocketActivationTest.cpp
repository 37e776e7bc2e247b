// The agent started as the user's service manager starts it for a socket
// unit: the test keeps the listening control socket (as the service manager
// does) and starts the agent through systemd-socket-activate, which waits for
// the first connection and hands the socket over.

#include "AgentFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>

using namespace kqfoundation;

namespace {

constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";

class SocketActivationTest : public kqtest::AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        if (::access(kActivator, X_OK) != 0)
            GTEST_SKIP() << kActivator << " is missing (Debian package systemd)";
    }

    void TearDown() override
    {
        AgentFixture::TearDown();
        for (int fd : m_sockets)
            ::close(fd);
    }

    // A listening socket at `path`, as a socket unit makes it.
    int KeepSocket(const std::string& path)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(fd, 16), 0);
        m_sockets.push_back(fd);
        return fd;
    }

    // systemd-socket-activate with `socket` passed on as the service manager
    // passes it; it turns into the agent on the first connection.
    pid_t Activate(int socket, double idleSeconds)
    {
        pid_t pid = fork();
        if (pid == 0) {
            // Descriptor 3 onwards, open across exec.
            if (socket == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(socket, 3) != 3)
                _exit(126);
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            setenv("OSTREL_RUNTIME_DIR", m_runtime.c_str(), 1);
            setenv("XDG_DATA_HOME", m_data.c_str(), 1);
            setenv("OSTREL_IDLE_CHECK_SECONDS", std::to_string(idleSeconds).c_str(), 1);
            if (!std::freopen(StderrPath().c_str(), "a", stderr))
                _exit(126);
            std::string agent = m_home + "/bin/ostrel";
            execl(kActivator, kActivator, "-E", "OSTREL_RUNTIME_DIR", "-E", "XDG_DATA_HOME", "-E",
                "OSTREL_IDLE_CHECK_SECONDS", agent.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        m_started.push_back(pid);
        return pid;
    }

    // A client as the client library makes it: when nobody answers, it
    // would start the program `starter`, which only notes that it ran.
    ncomm::INCService* LaunchingClient()
    {
        std::string starter = m_dir.File("starter.sh");
        kqtest::WriteFileBytes(starter, "#!/bin/sh\necho started >> '" + m_dir.File("starts") + "'\n");
        ::chmod(starter.c_str(), 0755);
        auto* pipe = ncomm::INCChannelFactory::PipeFactory(data::IKQString::UTF8String(CtrlPipe().c_str()));
        auto* launcher = ncomm::INCChannelFactory::AgentLauncher(
            data::IKQString::UTF8String(starter.c_str()), data::IKQMutableList::List(), pipe, 5);
        return ncomm::INCService::Service(launcher, 1, 0);
    }

    void Ping(ncomm::INCService* client)
    {
        client->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
    }

    bool IsSocketFile(const std::string& path)
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }

    std::vector<int> m_sockets;
};

TEST_F(SocketActivationTest, EachConnectionFindsAnAgentAndTheSocketOutlivesIt)
{
    int socket = KeepSocket(CtrlPipe());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t agent = Activate(socket, 1);
        {
            base::AutoReleasePoolScope pool;
            Ref<ncomm::INCService> client(LaunchingClient());
            // Answered by the agent the connection started; the library's
            // own start was never needed.
            Ping(client);
            Ping(client);
            client->Dispose(false);
        }
        EXPECT_FALSE(std::filesystem::exists(m_dir.File("starts")));
        // Idle with no client: the agent quits by itself...
        EXPECT_EQ(WaitForExit(agent), 0) << kqtest::ReadFileBytes(StderrPath());
        // ...and leaves the socket and its file to the service manager, for
        // the next connection.
        EXPECT_TRUE(IsSocketFile(CtrlPipe()));
    }
    // Still listening: a client connects and waits for the next agent.
    EXPECT_NO_THROW(ncomm::INCChannelFactory::PipeFactory(data::IKQString::UTF8String(CtrlPipe().c_str()))->Connect());
}

TEST_F(SocketActivationTest, ConnectionsWaitingBeforeTheStartAreAllServed)
{
    int socket = KeepSocket(CtrlPipe());
    // Connected before any agent runs: the backlog keeps them.
    std::vector<Ref<ncomm::INCService>> clients;
    std::vector<std::thread> callers;
    std::atomic<int> answered { 0 };
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            base::AutoReleasePoolScope pool;
            Ref<ncomm::INCService> client(NewClient(1));
            try {
                Ping(client);
                ++answered;
            } catch (const base::IKQException&) {
            }
            client->Dispose(false);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pid_t agent = Activate(socket, 2);
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(answered.load(), 3);
    EXPECT_EQ(WaitForExit(agent), 0);
    EXPECT_TRUE(IsSocketFile(CtrlPipe()));
}

TEST_F(SocketActivationTest, ASocketElsewhereIsIgnoredAndTheAgentMakesItsOwn)
{
    int socket = KeepSocket(m_dir.File("other-socket"));
    pid_t agent = Activate(socket, 60);
    // systemd-socket-activate waits for a connection on the passed socket.
    int poke = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_dir.File("other-socket").c_str());
    ASSERT_EQ(::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(WaitUntilServing());
    EXPECT_NE(kqtest::ReadFileBytes(LogPath()).find("The service manager passed 1 socket(s), not one listening on "
                                                    + CtrlPipe() + ": the agent makes its own"),
        std::string::npos);
    // Its own socket, removed at exit as always.
    kill(agent, SIGTERM);
    EXPECT_EQ(WaitForExit(agent), 0);
    EXPECT_FALSE(std::filesystem::exists(CtrlPipe()));
    ::close(poke);
}

}
