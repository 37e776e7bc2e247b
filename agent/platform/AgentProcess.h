#pragma once
// The agent's few process-level platform calls.

#include <string>

namespace talvo_kta::platform {

// Owner-only file-creation mask (077) and a process group of its own.
void PrepareAgentProcess();

// Blocks SIGTERM and SIGINT in the calling thread (and in every thread it
// starts afterwards) and starts a thread that calls `onSignal` once, with the
// signal's name ("SIGTERM", "SIGINT"), when one of them arrives, so the agent
// can shut down cleanly on `kill`. Call before any other thread exists.
void WatchTerminationSignals(void (*onSignal)(const char* signalName));

// An exclusive lock held for the life of the process (the kernel lets go when
// the process dies). The file holds the holder's pid. Empty when another
// process holds it; throws nothing.
class InstanceLock {
public:
    // Takes the lock at `path`, making the folder when it is missing.
    static InstanceLock Acquire(const std::string& path);
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    bool IsHeld() const { return m_fd >= 0; }
    // errno of a failure other than "held elsewhere"; 0 otherwise.
    int Error() const { return m_error; }

private:
    InstanceLock(int fd, int error) : m_fd(fd), m_error(error) { }
    int m_fd;
    int m_error;
};

}
