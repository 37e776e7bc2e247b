/*
 * Implements WakeSignal over a blocking eventfd counter. Signal adds one through Bsd::Wake, and
 * Await's read sleeps until the counter is non-zero, then resets it to zero.
 */
#include <kqfoundation/net/WakeSignal.h>

#include <errno.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <kqfoundation/net/Bsd.h>
#include <kqfoundation/system/PosixError.h>

namespace kqfoundation::net {

WakeSignal::WakeSignal()
{
    m_fd = eventfd(0, EFD_CLOEXEC);
    if (m_fd < 0)
        system::PosixError::Throw("eventfd");
}

WakeSignal::~WakeSignal()
{
    close(m_fd);
}

void WakeSignal::Signal()
{
    Bsd::Wake(m_fd);
}

void WakeSignal::Await()
{
    // Reading takes every pending signal at once.
    uint64_t pending = 0;
    while (read(m_fd, &pending, sizeof pending) < 0 && errno == EINTR) {
    }
}

}
