/*
 * Helpers for the tests: readable text of foundation strings, a temporary folder, whole-file reads
 * and writes, and child server processes handled by pid. A server goes through SpawnServer, then
 * WaitUntilAccepting, then StopServer. ChildExited reaps a child once it reports an exit, so the
 * functions that see an exit or stop a child set the caller's pid to -1 rather than signal it
 * again.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's own environment, handed to posix_spawn so that the server inherits it.
extern char** environ;

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kqtest {

using namespace kqfoundation;

std::string Text(data::IKQString* string)
{
    if (!string)
        return "<null>";
    // The returned std::string is built before the pool scope ends, because a return value is
    // initialised before locals are destroyed.
    base::AutoReleasePoolScope pool;
    return string->UTF8String();
}

std::string Describe(IKQType* object)
{
    base::AutoReleasePoolScope pool;
    return Text(object->ToString());
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kqtest-XXXXXX").string();
    // mkdtemp replaces the trailing six X characters in the buffer itself and creates the folder;
    // the path is stored only when this succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // When the path cannot be opened, nothing is inserted and the result is an empty string, with
    // no exception.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::uint16_t FreeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    // Closing the socket frees that port for the test's server.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool AcceptsOnLoopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool ChildExited(pid_t pid)
{
    int status = 0;
    // With WNOHANG this returns 0 while the child runs, and -1 on error (for example a child
    // already reaped); both give false.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

pid_t SpawnServer(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the output file for appending, and 2 becomes a copy of it, so both
    // streams land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does not search PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

bool WaitUntilAccepting(pid_t& pid, std::uint16_t port)
{
    bool exited = false;
    const bool ready = WaitUntil([&] {
        // A child that exited has already been reaped here, so the wait ends early and the pid
        // must not be signalled afterwards.
        if (ChildExited(pid)) {
            exited = true;
            return true;
        }
        return AcceptsOnLoopback(port);
    });
    if (ready && !exited)
        return true;
    if (exited)
        pid = -1;
    else
        StopServer(pid);
    return false;
}

void StopServer(pid_t& pid)
{
    // A pid of -1 or 0 means nothing to stop, so a second call does nothing.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // On success ChildExited has reaped the child; otherwise SIGKILL and a blocking waitpid reap
    // it.
    if (!WaitUntil([&] { return ChildExited(pid); }, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}
