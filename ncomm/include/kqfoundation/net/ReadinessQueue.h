#pragma once
// Connections waiting for a thread: any number of threads wait at once, and a
// descriptor with input (or at its end) is reported to exactly one of them,
// then not again until that thread re-arms it, so one connection is never
// served by two threads at a time.

namespace kqfoundation::net {

class ReadinessQueue {
public:
    ReadinessQueue();  // "epoll_create1", "eventfd"
    ~ReadinessQueue();
    ReadinessQueue(const ReadinessQueue&) = delete;
    ReadinessQueue& operator=(const ReadinessQueue&) = delete;

    // Starts watching `fd`; `token` is what Wait reports for it ("epoll_ctl").
    void Watch(int fd, void* token);
    // Watches `fd` again after Wait reported it ("epoll_ctl"); input that
    // arrived meanwhile is reported at once.
    void Rearm(int fd, void* token);
    // Stops watching `fd` before it is closed. Never throws.
    void Forget(int fd);
    // The token of a descriptor that is ready; null after `seconds` (< 0:
    // no limit) or when woken. "epoll_wait".
    void* Wait(double seconds);
    // Makes `count` calls of Wait return null, now or when next called.
    // Never throws.
    void Wake(int count);

private:
    int m_epoll = -1;
    int m_wake = -1;
};

}
