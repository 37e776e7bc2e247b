/*
 * Provides the low-level pieces the benchmarks are built from: a monotonic nanosecond clock and
 * sleep, percentile summaries, self-deleting temporary folders, blocking Unix stream socket calls,
 * and process control through fork, exec, signals and /proc. Failed system calls become
 * std::runtime_error carrying strerror(errno). The socket helpers share one address builder, and
 * the process helpers use NowNs and SleepNs for their deadlines.
 */
#include "BenchSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel_bench {

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un Address(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is rejected.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}

int64_t NowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepNs(int64_t nanoseconds)
{
    // Splits the time into whole seconds and a remainder, e.g. 2500000000 ns becomes 2 s and
    // 500000000 ns.
    timespec pause { static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000) };
    // nanosleep writes the unslept time back into `pause`, so after a signal the loop sleeps only
    // what is left.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

Summary Summarize(std::vector<int64_t> nanoseconds)
{
    Summary summary;
    // An empty sample gives an all-zero Summary with count 0; the index arithmetic below needs at
    // least one value.
    if (nanoseconds.empty())
        return summary;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    auto at = [&](double fraction) {
        // Nearest rank on the sorted copy: with 5 samples the median index is 0.5*4+0.5 = 2.5,
        // truncated to 2, and p99 is 0.99*4+0.5 = 4.46, so 4, the maximum.
        std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(nanoseconds.size() - 1) + 0.5);
        return static_cast<double>(nanoseconds[index]) / 1000.0;
    };
    double total = 0;
    for (int64_t value : nanoseconds)
        total += static_cast<double>(value);
    summary.count = nanoseconds.size();
    summary.medianUs = at(0.5);
    summary.p99Us = at(0.99);
    summary.minUs = static_cast<double>(nanoseconds.front()) / 1000.0;
    summary.maxUs = static_cast<double>(nanoseconds.back()) / 1000.0;
    summary.meanUs = total / static_cast<double>(nanoseconds.size()) / 1000.0;
    return summary;
}

TempTree::TempTree(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six trailing X characters
    // in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        Fail("mkdtemp " + pattern);
    m_path = buffer.data();
}

TempTree::~TempTree()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void CopyFile(const std::string& from, const std::string& to, unsigned mode)
{
    // Missing parent folders are created and an existing target is overwritten; the mode is then
    // set explicitly.
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    if (chmod(to.c_str(), mode) != 0)
        Fail("chmod " + to);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ListenUnix(const std::string& path, int backlog)
{
    sockaddr_un address = Address(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    // A failed bind or listen closes the socket before throwing, and errno is saved across close()
    // so the message reports the original error.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        Fail("bind/listen " + path);
    }
    return fd;
}

int AcceptUnix(int listener)
{
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            Fail("accept");
    }
}

int ConnectUnix(const std::string& path)
{
    sockaddr_un address = Address(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        Fail("connect " + path);
    }
    return fd;
}

int ConnectUnixWhenReady(const std::string& path, double seconds)
{
    int64_t deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
    for (;;) {
        try {
            return ConnectUnix(path);
        } catch (const std::runtime_error&) {
            // Each failed connect is retried every 2 ms; once the deadline has passed, the last
            // connect error is rethrown.
            if (NowNs() > deadline)
                throw;
            SleepNs(2000000);
        }
    }
}

void WriteFully(int fd, const void* bytes, std::size_t size)
{
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, and thus an exception,
        // instead of a SIGPIPE; short writes continue where they stopped.
        ssize_t written = send(fd, next, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("send");
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool ReadFully(int fd, void* bytes, std::size_t size)
{
    char* next = static_cast<char*>(bytes);
    while (size > 0) {
        ssize_t got = recv(fd, next, size, 0);
        // Zero from recv means the peer closed; like a reset, it ends the read with false, even
        // when part of the buffer was already filled.
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                return false;
            Fail("recv");
        }
        next += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void CloseFd(int fd)
{
    if (fd >= 0)
        close(fd);
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        Stop();
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

Child Child::Spawn(const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment, int stdinFd, int stdoutFd)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls (we may have threads).
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    // Inherited variables whose names are overridden are dropped. The strings in `variables` and
    // `arguments` must live until execve, because argv and envp point into them.
    for (char** entry = environ; *entry; ++entry) {
        std::string variable = *entry;
        std::string name = variable.substr(0, variable.find('='));
        bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& pair) { return pair.first == name; });
        if (!replaced)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    // The parent pid is taken before fork, so the child can tell whether its parent died before
    // PR_SET_PDEATHSIG took effect; in that case the child exits with 126.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        // Should the benchmark itself be killed, its children go with it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(126);
        if (stdinFd >= 0)
            dup2(stdinFd, STDIN_FILENO);
        if (stdoutFd >= 0)
            dup2(stdoutFd, STDOUT_FILENO);
        // execve does no PATH search, so arguments[0] must be the program's path; if exec fails,
        // the child exits with 127.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return Child(pid);
}

int Child::WaitForExit(double seconds)
{
    if (m_pid <= 0)
        return -1;
    int64_t deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // A normal exit yields its code, and death by a signal yields 128 plus the signal
            // number, e.g. 143 for SIGTERM.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0) {
            m_pid = -1;
            return -1;
        }
        if (NowNs() > deadline)
            return -1;
        SleepNs(2000000);
    }
}

void Child::Stop(double graceSeconds)
{
    if (m_pid <= 0)
        return;
    pid_t pid = m_pid;
    kill(pid, SIGTERM);
    // A result of -1 with m_pid still set means the grace time ran out, so SIGKILL follows and a
    // blocking waitpid reaps the child.
    if (WaitForExit(graceSeconds) == -1 && m_pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        m_pid = -1;
    }
}

bool ProcessAlive(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    // A zombie is as good as gone.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    // The state is the character two places past the last ')' of the command name; an unreadable
    // or short stat counts as alive.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool EndDetachedProcess(pid_t pid, double graceSeconds)
{
    if (!ProcessAlive(pid))
        return true;
    kill(pid, SIGTERM);
    // The first pass waits up to the grace time after the SIGTERM already sent, polling every 5
    // ms; the second pass sends SIGKILL and waits again.
    for (int signal : { 0, SIGKILL }) {
        if (signal)
            kill(pid, signal);
        int64_t deadline = NowNs() + static_cast<int64_t>(graceSeconds * 1e9);
        while (NowNs() < deadline) {
            if (!ProcessAlive(pid))
                return true;
            SleepNs(5000000);
        }
    }
    return !ProcessAlive(pid);
}

std::string SelfExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string UserName()
{
    // The real user, as the agent names its pipes and lock.
    passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : std::to_string(getuid());
}

long PeakRssKiB(pid_t pid)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // strtol skips the padding after "VmHWM:" and stops before the kB unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double CpuSeconds(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // The index counts fields from 3, the state, so only 14 and 15 are summed; e.g. 250 plus 50
    // ticks at 100 ticks per second give 3.0 seconds.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14)
            ticks += std::stoull(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}
