#pragma once
// Shared by the messaging benchmarks: one clock for all processes, latency
// summaries, temporary folders, raw Unix-socket calls and child processes
// that are always ended by their pid.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel_bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the
// machine, so a time taken in one process can be compared with another's.
int64_t NowNs();
void SleepNs(int64_t nanoseconds);

struct Summary {
    std::size_t count = 0;
    double medianUs = 0;
    double p99Us = 0;
    double meanUs = 0;
    double minUs = 0;
    double maxUs = 0;
};
Summary Summarize(std::vector<int64_t> nanoseconds);

// Polls `condition` every millisecond until it holds (true) or `seconds` pass.
template<class Condition> bool WaitUntil(Condition condition, double seconds)
{
    int64_t deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
    while (!condition()) {
        if (NowNs() > deadline)
            return false;
        SleepNs(1000000);
    }
    return true;
}


// A fresh folder under $TMPDIR (or /tmp), removed with its contents at destruction.
class TempTree {
public:
    explicit TempTree(const std::string& prefix);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void CopyFile(const std::string& from, const std::string& to, unsigned mode);
std::string ReadFile(const std::string& path);

// Raw Unix stream sockets. Failures throw std::runtime_error.
int ListenUnix(const std::string& path, int backlog);
int AcceptUnix(int listener);
int ConnectUnix(const std::string& path);
// Retries until something listens at `path` or `seconds` have passed.
int ConnectUnixWhenReady(const std::string& path, double seconds);
void WriteFully(int fd, const void* bytes, std::size_t size);
// False when the peer closed before `size` bytes came.
bool ReadFully(int fd, void* bytes, std::size_t size);
void CloseFd(int fd);

// A process started with fork and exec. Stop() (and the destructor) ends it
// by its pid: SIGTERM, then SIGKILL once the grace time has passed. The
// kernel sends it SIGTERM should the thread that started it end first.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) { }
    Child& operator=(Child&& other) noexcept;
    ~Child() { Stop(); }

    // `environment` entries are set on top of ours. With `stdoutFd` >= 0 the
    // child's standard output goes there; `stdinFd` likewise for its input.
    static Child Spawn(const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& environment = {}, int stdinFd = -1, int stdoutFd = -1);

    pid_t Pid() const { return m_pid; }
    // Waits up to `seconds` for the child to exit by itself; its status or -1.
    int WaitForExit(double seconds);
    void Stop(double graceSeconds = 3);

private:
    explicit Child(pid_t pid) : m_pid(pid) { }
    pid_t m_pid = -1;
};

// Ends a process that is not our child (one started detached), by pid:
// SIGTERM, then SIGKILL after the grace time. True once it is gone.
bool EndDetachedProcess(pid_t pid, double graceSeconds = 3);
bool ProcessAlive(pid_t pid);

std::string SelfExecutable();
std::string UserName();
// The peak resident set size of a process in KiB (VmHWM), or -1.
long PeakRssKiB(pid_t pid);
// User plus system CPU time a process has used so far, in seconds, or -1.
double CpuSeconds(pid_t pid);

}
