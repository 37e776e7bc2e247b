/*
 * Provides a one-shot wakeup signal on a non-blocking eventfd. Open must succeed before Signal or
 * Wait are used. Signal adds one to the counter; Wait blocks until the counter is nonzero or the
 * timeout ends, then reads it back to zero, so several signals before a wait produce one wake.
 */
#include "../WakeupEvent.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace kqfoundation::platform {

WakeupEvent::~WakeupEvent()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

SysStatus WakeupEvent::Open()
{
    m_descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_descriptor < 0)
        return SysStatus::Fail(errno, "eventfd");
    return SysStatus::Ok();
}

void WakeupEvent::Signal()
{
    uint64_t one = 1;
    // EAGAIN means the counter is saturated: the waiter is signalled already.
    while (write(m_descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

SysResult<bool> WakeupEvent::Wait(int64_t timeoutNanoseconds)
{
    pollfd entry { m_descriptor, POLLIN, 0 };
    timespec timeout {};
    timespec* limit = nullptr;
    // A negative timeout waits without limit. 1500000000 ns becomes 1 s and 500000000 ns.
    if (timeoutNanoseconds >= 0) {
        timeout.tv_sec = static_cast<time_t>(timeoutNanoseconds / 1000000000);
        timeout.tv_nsec = static_cast<long>(timeoutNanoseconds % 1000000000);
        limit = &timeout;
    }
    int ready = ppoll(&entry, 1, limit, nullptr);
    if (ready < 0) {
        // A signal during the wait is reported like a timeout, as false rather than an error.
        if (errno == EINTR)
            return SysResult<bool>::Ok(false);
        return SysResult<bool>::Fail(errno, "ppoll");
    }
    if (ready == 0)
        return SysResult<bool>::Ok(false);
    uint64_t count = 0;
    // Reading resets the counter to zero, however many signals were added.
    while (read(m_descriptor, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return SysResult<bool>::Ok(true);
}

}
