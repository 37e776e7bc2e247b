/*
 * Process-wide setup for the agent. It sets a restrictive file-creation mask and its own process
 * group. It starts a detached thread that turns SIGTERM or SIGINT into one callback. InstanceLock
 * is a flock'd pid file whose descriptor stays open while the object owns it.
 */
#include "../AgentProcess.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace talvo_kta::platform {

void PrepareAgentProcess()
{
    // Clears the group and other bits of every new file: a file opened with 0666 gets 0600.
    umask(077);
    // Fails harmlessly when we already lead a session.
    setpgid(getpid(), getpid());
}

namespace {

struct SignalWatch {
    sigset_t signals;
    void (*onSignal)(const char* signalName);
};

void* WaitForSignal(void* argument)
{
    auto* watch = static_cast<SignalWatch*>(argument);
    int received = 0;
    while (sigwait(&watch->signals, &received) != 0) {
    }
    // The set holds only SIGTERM and SIGINT, so anything that is not SIGINT is SIGTERM.
    watch->onSignal(received == SIGINT ? "SIGINT" : "SIGTERM");
    return nullptr;
}

}

void WatchTerminationSignals(void (*onSignal)(const char* signalName))
{
    // Static because the detached thread keeps a pointer to it; a later call rewrites this same
    // object.
    static SignalWatch watch; // Lives as long as the watching thread.
    sigemptyset(&watch.signals);
    sigaddset(&watch.signals, SIGTERM);
    sigaddset(&watch.signals, SIGINT);
    watch.onSignal = onSignal;
    // Blocked before the thread starts, so the thread inherits the mask and sigwait can take the
    // signals. If blocking fails, no thread is started.
    if (pthread_sigmask(SIG_BLOCK, &watch.signals, nullptr) != 0)
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, WaitForSignal, &watch) == 0)
        pthread_detach(thread);
}

InstanceLock InstanceLock::Acquire(const std::string& path)
{
    std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty())
        mkdir(folder.c_str(), 0700);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLock(-1, errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another process holds the lock. It is reported as error 0, so callers
        // can tell it from real failures.
        int error = errno == EWOULDBLOCK ? 0 : errno;
        close(fd);
        return InstanceLock(-1, error);
    }
    // The holder's pid, for people and scripts that need to find the agent.
    std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first keeps a shorter pid from leaving digits of a longer one behind, as when
    // "123\n" is written over "98765\n".
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the note is missing.
    }
    return InstanceLock(fd, 0);
}

// The source is left holding -1, so its destructor closes nothing and the lock stays with the new
// object.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_error(other.m_error)
{
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

}
