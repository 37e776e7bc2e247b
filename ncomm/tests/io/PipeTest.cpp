/*
 * Tests the Unix-socket pipe server and client: a two-way exchange, the 107-byte name limit,
 * argument checks, time-outs that close the pipe, wakeups of a waiting reader, writes to a closed
 * peer without SIGPIPE, closing servers, sockets adopted from a keeper, stale files, and the
 * socket-option helpers. Error tests compare message prefixes, since the tail carries system text.
 * Each test gets a fresh temporary folder from the fixture. ForeignUserTest adds peers running as
 * another user and is skipped unless the process is root.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <thread>

#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/net/Bsd.h>

using namespace kqfoundation;
using namespace kqfoundation::io;
using kqtest::MessageOf;

namespace {

class PipeTest : public kqtest::PoolTest {
protected:
    // Every path lies in the fixture's own temporary folder, so tests never share a pipe file.
    data::IKQString* PipeName(const char* leaf = "pipe") { return data::IKQString::UTF8String(m_dir.File(leaf).c_str()); }

    kqtest::TempDir m_dir;
};

bool FileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

TEST_F(PipeTest, ClientAndServerExchangeBytesBothWays)
{
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 1024, 1024));
    EXPECT_EQ(kqtest::Text(server->Name()), m_dir.File("pipe"));
    std::string received;
    // The thread opens its own pool scope for the objects it creates. Its channel is released at
    // the end of the lambda, closing the server's end, which is what lets the client's last Read
    // return 0.
    std::thread serving([&] {
        base::AutoReleasePoolScope pool;
        Ref<IKQChannel> channel(server->Accept());
        char buffer[5];
        channel->ReadFully(buffer, 5);
        received.assign(buffer, 5);
        channel->Write("world", 5);
    });
    IKQNamedPipe* pipe = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
    EXPECT_EQ(pipe->Write("hello", 5), 5u);
    char reply[5];
    pipe->ReadFully(reply, 5);
    // Joining before the checks makes the thread's write to received visible here.
    serving.join();
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(std::string(reply, 5), "world");
    EXPECT_EQ(pipe->Read(reply, 5), 0u); // The server's end is gone.
    EXPECT_EQ(kqtest::Text(pipe->Name()), m_dir.File("pipe"));
}

TEST_F(PipeTest, NameLengthLimit)
{
    // The path field holds 108 bytes: 107 of text and the terminator.
    std::string base = m_dir.Path() + "/";
    // fits is exactly 107 bytes: with a 40-byte base, 67 'n' are added. This needs the folder path
    // to be shorter than 107 bytes.
    std::string fits = base + std::string(107 - base.size(), 'n');
    std::string tooLong = fits + "n";
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(data::IKQString::UTF8String(fits.c_str()), 0, 0));
    EXPECT_TRUE(server->IsOpen());
    std::string message = MessageOf<base::KQException>(
        [&] { IKQPipeServer::StreamServer(data::IKQString::UTF8String(tooLong.c_str()), 0, 0); });
    EXPECT_EQ(message, "Invalid Unix Socket name: " + tooLong);
    // The name is rejected before anything is created on disk.
    EXPECT_FALSE(FileExists(tooLong));
}

TEST_F(PipeTest, ConnectingWithoutAListenerNamesThePath)
{
    std::string message = MessageOf<system::KQSysError>([&] { IKQNamedPipe::StreamPipe(PipeName("nobody"), 3, 0, 0); });
    // rfind(prefix, 0) == 0 is a prefix test; the tail after '<' holds the system error, which
    // varies.
    EXPECT_EQ(message.rfind("connect(" + m_dir.File("nobody") + ") failed <", 0), 0u) << message;
}

TEST_F(PipeTest, ArgumentErrors)
{
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { IKQPipeServer::StreamServer(PipeName(), -1, 0); }), "sendBufferSize < 0");
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { IKQPipeServer::StreamServer(PipeName(), 0, -1); }), "recvBufferSize < 0");
    EXPECT_THROW(IKQPipeServer::StreamServer(nullptr, 0, 0), base::KQNullPtr);
    EXPECT_THROW(IKQNamedPipe::StreamPipe(nullptr, 3, 0, 0), base::KQNullPtr);
}

TEST_F(PipeTest, ReadTimeOutClosesThePipe)
{
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    IKQNamedPipe* pipe = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
    // Accepted but never written to, so the client's read can only end by time-out.
    Ref<IKQChannel> accepted(server->Accept()); // Silent peer.
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { pipe->SetTimeout(-0.5); }), "timeout < 0");
    pipe->SetTimeout(0);
    EXPECT_DOUBLE_EQ(pipe->GetTimeout(), 0.0);
    pipe->SetTimeout(0.2);
    EXPECT_NEAR(pipe->GetTimeout(), 0.2, 0.01);
    char byte;
    EXPECT_EQ(MessageOf<KQTimeOut>([&] { pipe->Read(&byte, 1); }), "Pipe operation timed out");
    // The time-out closed the pipe, so its handle reads -1.
    EXPECT_EQ(pipe->OSHandle(), -1);
}

// How often the calling thread has gone to sleep so far.
long SleepsOfThisThread()
{
    // Linux-only: reads the per-thread status file and returns the voluntary context-switch count,
    // which rises each time the thread blocks. Returns -1 when the file can't be opened or holds
    // no such line.
    std::FILE* status = std::fopen("/proc/thread-self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long sleeps = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &sleeps) == 1)
            break;
    }
    std::fclose(status);
    return sleeps;
}

// A caller waiting for its answer sleeps until the answer comes, however
// the peer takes in the request: in a few pieces here, each of which frees
// room in the caller's socket.
TEST_F(PipeTest, AReaderWaitingForItsAnswerIsWokenOnlyByTheAnswer)
{
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    IKQNamedPipe* pipe = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
    Ref<IKQChannel> accepted(server->Accept());
    // 8 pieces of 4096 bytes make 32 KiB sent before the peer reads anything, so they must fit in
    // the sockets' buffers for these writes to return.
    constexpr std::size_t kPiece = 4096;
    constexpr int kPieces = 8;
    const std::string request(kPiece, 'q');
    for (int i = 0; i < kPieces; ++i)
        ASSERT_EQ(pipe->Write(request.data(), request.size()), request.size());
    std::thread peer([&] {
        base::AutoReleasePoolScope pool;
        std::string piece(kPiece, '\0');
        for (int i = 0; i < kPieces; ++i) {
            // Taking the request in pieces 10 ms apart frees buffer room several times while the
            // main thread waits in Read; the answer comes 10 ms after the last piece.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            accepted->ReadFully(piece.data(), piece.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        accepted->Write("a", 1);
    });
    // Counted on this thread only, straddling just the Read, so the peer's sleeps are not
    // included.
    const long before = SleepsOfThisThread();
    char answer = 0;
    EXPECT_EQ(pipe->Read(&answer, 1), 1u);
    const long after = SleepsOfThisThread();
    peer.join();
    EXPECT_EQ(answer, 'a');
    // Checked after the join, so a missing /proc fails the test without leaving the peer thread
    // running.
    ASSERT_GE(before, 0);
    // One sleep for the answer (a second at most, for the scheduler's own
    // reasons); not one more for each piece the peer took.
    EXPECT_LE(after - before, 2) << "slept " << (after - before) << " times";
}

TEST_F(PipeTest, WritingToAVanishedPeerFailsWithoutASignal)
{
    // A SIGPIPE would kill the test process: its absence is the assertion.
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    IKQNamedPipe* pipe = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
    // The server's end is closed at once while the client's stays open.
    server->Accept()->Close();
    std::string chunk(65536, 'x');
    std::string message;
    // A first write may still land in the buffers before the close is seen, so up to 100 writes of
    // 64 KiB are tried until one fails.
    for (int i = 0; i < 100 && message.empty(); ++i)
        message = [&] {
            try {
                pipe->Write(chunk.data(), chunk.size());
            } catch (const system::KQSysError& error) {
                return kqtest::Text(error.What());
            }
            return std::string();
        }();
    // 32 is EPIPE on Linux.
    EXPECT_EQ(message.rfind("send() failed <32: ", 0), 0u) << message;
    EXPECT_NE(pipe->OSHandle(), -1); // Only a time-out closes the pipe.
}

TEST_F(PipeTest, ClosingTheServerRemovesItsFileAndWakesAccept)
{
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    ASSERT_TRUE(FileExists(m_dir.File("pipe")));
    std::atomic<bool> failed { false };
    // Close must make the blocked Accept throw a KQSysError; otherwise the join below would wait
    // for ever.
    std::thread accepting([&] {
        base::AutoReleasePoolScope pool;
        try {
            server->Accept();
        } catch (const system::KQSysError&) {
            failed = true;
        }
    });
    // Let the thread block in accept (the outcome is the same if it has not yet).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->Close();
    accepting.join();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(server->IsOpen());
    // Close also unlinks the socket file that StreamServer created.
    EXPECT_FALSE(FileExists(m_dir.File("pipe")));
    server->Close(); // Twice is harmless.
}

// What a service manager does for socket activation: it makes and keeps the
// listening socket and hands a copy to the server.
int ListeningSocket(const std::string& path)
{
    // Returns -1 if socket, bind or listen fails; snprintf cuts a path longer than sun_path rather
    // than overflow it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 5) != 0)
        return -1;
    return fd;
}

TEST_F(PipeTest, AnAdoptedSocketServesAndOutlivesTheServer)
{
    int keeper = ListeningSocket(m_dir.File("pipe"));
    ASSERT_GE(keeper, 0);
    // The server gets a duplicate descriptor, so closing it leaves keeper listening on the same
    // socket.
    Ref<IKQPipeServer> server(IKQPipeServer::AdoptedServer(::dup(keeper), PipeName()));
    EXPECT_EQ(kqtest::Text(server->Name()), m_dir.File("pipe"));
    std::thread serving([&] {
        base::AutoReleasePoolScope pool;
        Ref<IKQChannel> channel(server->Accept());
        channel->Write("served", 6);
    });
    {
        IKQNamedPipe* pipe = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
        char reply[6];
        pipe->ReadFully(reply, 6);
        EXPECT_EQ(std::string(reply, 6), "served");
        pipe->Close();
    }
    serving.join();

    std::atomic<bool> failed { false };
    std::thread accepting([&] {
        base::AutoReleasePoolScope pool;
        try {
            server->Accept();
        } catch (const system::KQSysError&) {
            failed = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing an adopted server also wakes its Accept, but leaves the socket file in place, as
    // checked below.
    server->Close();
    accepting.join();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(server->IsOpen());
    server = nullptr;
    // The file and the listening socket are the keeper's still: a client
    // that comes now waits in the backlog for the next server.
    EXPECT_TRUE(FileExists(m_dir.File("pipe")));
    IKQNamedPipe* late = IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
    // The write succeeds before anyone accepts: the connection sits in keeper's backlog and the
    // bytes in its buffers.
    EXPECT_EQ(late->Write("later", 5), 5u);
    int accepted = ::accept(keeper, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char received[5];
    EXPECT_EQ(::recv(accepted, received, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(received, 5), "later");
    ::close(accepted);
    ::close(keeper);
}

TEST_F(PipeTest, AStaleFileMakesBindFailUntilRemoved)
{
    // With a regular file at the path, bind fails with 98 (EADDRINUSE on Linux), as the server
    // leaves an existing file alone; after the unlink the same call succeeds.
    kqtest::WriteFileBytes(m_dir.File("pipe"), "stale");
    std::string message = MessageOf<system::KQSysError>([&] { IKQPipeServer::StreamServer(PipeName(), 0, 0); });
    EXPECT_EQ(message.rfind("bind(" + m_dir.File("pipe") + ") failed <98: ", 0), 0u) << message;
    ::unlink(m_dir.File("pipe").c_str());
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    EXPECT_TRUE(server->IsOpen());
}

TEST_F(PipeTest, OptionDescriptionsAndAddresses)
{
    using net::Bsd;
    EXPECT_STREQ(Bsd::OptDesc(Bsd::kSOL_SOCKET, Bsd::kSO_SNDBUF), "SOL_SOCKET/SO_SNDBUF");
    EXPECT_STREQ(Bsd::OptDesc(Bsd::kSOL_SOCKET, Bsd::kSO_RCVTIMEO), "SOL_SOCKET/SO_RCVTIMEO");
    EXPECT_EQ(Bsd::OptDesc(Bsd::kSOL_SOCKET, 9999), nullptr);
    EXPECT_EQ(Bsd::OptDesc(0, Bsd::kSO_SNDBUF), nullptr);
    int fd = Bsd::Socket(Bsd::kAF_UNIX, Bsd::kSOCK_STREAM, 0);
    int value = 0;
    // With no description for the option, the message falls back to numeric level and option; with
    // one, the symbolic form is used, as the next check shows.
    std::string message = MessageOf<system::KQSysError>([&] { Bsd::SetSockOpt(fd, Bsd::kSOL_SOCKET, 9999, &value, 4); });
    EXPECT_EQ(message.rfind("setsockopt(level=1, opt=9999) failed <", 0), 0u) << message;
    Bsd::TryClose(fd);
    // fd is closed by now, so setsockopt fails with 9, EBADF on Linux.
    message = MessageOf<system::KQSysError>([&] { Bsd::SetSockOpt(fd, Bsd::kSOL_SOCKET, Bsd::kSO_SNDBUF, &value, 4); });
    EXPECT_EQ(message.rfind("setsockopt(<SOL_SOCKET/SO_SNDBUF>) failed <9: ", 0), 0u) << message;

    sockaddr_in inet {};
    inet.sin_family = AF_INET;
    inet.sin_port = htons(8080);
    // The sockets API wants port and address in network byte order.
    inet.sin_addr.s_addr = htonl(0x7F000001);
    EXPECT_EQ(kqtest::Text(Bsd::ToString(&inet, sizeof inet)), "127.0.0.1 : 8080");
    sockaddr unspecified {};
    EXPECT_EQ(kqtest::Text(Bsd::ToString(&unspecified, sizeof unspecified)), "<AF_UNSPEC>");
}

// Only the owner gets in: a server of another user is refused by the client,
// and a client of another user is closed unanswered by the server.
class ForeignUserTest : public PipeTest {
protected:
    // Only root can switch a child to another user; the folder is opened to all so that user can
    // create and reach files in it.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run a peer as another user";
        ::chmod(m_dir.Path().c_str(), 0777);
    }

    // Runs `body` in a child process under uid/gid 65534; returns its exit status.
    template<class Body> int AsNobody(Body body)
    {
        // The group is dropped before the user, since after setuid to a non-root user setgid would
        // fail. _exit keeps the child from running the parent's exit handlers; 90 means the switch
        // failed and 99 that the child did not exit normally.
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(90);
            _exit(body());
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }
};

TEST_F(ForeignUserTest, ClientRefusesAServerOfAnotherUser)
{
    // The parent blocks reading ready until the child has bound its server and opened the file's
    // mode, so the connect below never races the bind.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string path = m_dir.File("foreign");
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        base::AutoReleasePoolScope pool;
        Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(data::IKQString::UTF8String(path.c_str()), 0, 0));
        ::chmod(path.c_str(), 0777);
        char go = 1;
        if (write(ready[1], &go, 1) != 1)
            _exit(91);
        ::sleep(5); // Ended by the parent well before this.
        _exit(0);
    }
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    std::string message = MessageOf<system::KQAccessDenied>(
        [&] { IKQNamedPipe::StreamPipe(data::IKQString::UTF8String(path.c_str()), 3, 0, 0); });
    // The child would sleep 5 s at most; killing it ends it as soon as the connect attempt is
    // done.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The refusal names the server's uid and errno 13 (EACCES on Linux).
    EXPECT_EQ(message.rfind("Pipe '" + path + "' is served by another user (uid 65534) <13: ", 0), 0u) << message;
}

TEST_F(ForeignUserTest, ServerClosesAClientOfAnotherUser)
{
    Ref<IKQPipeServer> server(IKQPipeServer::StreamServer(PipeName(), 0, 0));
    ::chmod(m_dir.File("pipe").c_str(), 0777);
    std::string path = m_dir.File("pipe");
    std::atomic<bool> accepted { false };
    std::thread accepting([&] {
        base::AutoReleasePoolScope pool;
        try {
            Ref<IKQChannel> channel(server->Accept());
            accepted = true;
        } catch (const base::IKQException&) {
        }
    });
    // The foreign client connects with a raw socket (our client would refuse
    // the root server first) and sees its connection closed without data.
    int status = AsNobody([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 92;
        char byte;
        return recv(fd, &byte, 1, 0) == 0 ? 0 : 93;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(accepted);
    server->Close();
    accepting.join();
    EXPECT_FALSE(accepted);
}

}
