#include <kqfoundation/net/ReadinessQueue.h>

#include <errno.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>

#include <kqfoundation/net/Bsd.h>
#include <kqfoundation/system/PosixError.h>

namespace kqfoundation::net {

using system::PosixError;

namespace {

void Control(int epoll, int operation, int fd, void* token)
{
    // One-shot: after a report the descriptor stays silent until re-armed.
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = token;
    if (epoll_ctl(epoll, operation, fd, &event) < 0)
        PosixError::Throw("epoll_ctl");
}

}

ReadinessQueue::ReadinessQueue()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        PosixError::Throw("epoll_create1");
    // A semaphore: each waiter woken takes one unit, so Wake(n) ends n waits.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (m_wake < 0) {
        int error = errno;
        close(m_epoll);
        PosixError::Throw("eventfd", error);
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.ptr = this;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) < 0) {
        int error = errno;
        close(m_wake);
        close(m_epoll);
        PosixError::Throw("epoll_ctl", error);
    }
}

ReadinessQueue::~ReadinessQueue()
{
    close(m_wake);
    close(m_epoll);
}

void ReadinessQueue::Watch(int fd, void* token)
{
    Control(m_epoll, EPOLL_CTL_ADD, fd, token);
}

void ReadinessQueue::Rearm(int fd, void* token)
{
    Control(m_epoll, EPOLL_CTL_MOD, fd, token);
}

void ReadinessQueue::Forget(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void* ReadinessQueue::Wait(double seconds)
{
    int timeout = seconds < 0 ? -1 : static_cast<int>(std::ceil(seconds * 1000.0));
    epoll_event event {};
    int ready = epoll_wait(m_epoll, &event, 1, timeout);
    if (ready < 0 && errno == EINTR)
        return nullptr;
    if (ready < 0)
        PosixError::Throw("epoll_wait");
    if (ready == 0)
        return nullptr;
    if (event.data.ptr == this) {
        // Another waiter may have taken the last unit first.
        uint64_t unit = 0;
        while (read(m_wake, &unit, sizeof unit) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    return event.data.ptr;
}

void ReadinessQueue::Wake(int count)
{
    // One write per waiter: each write wakes one thread blocked in
    // epoll_wait, and a woken thread does not pass the wake-up on.
    for (int i = 0; i < count; ++i)
        Bsd::Wake(m_wake);
}

}
