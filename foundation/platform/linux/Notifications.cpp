/*
 * Delivers named notifications between processes over Linux abstract Unix datagram sockets. An
 * observer binds a socket to the prefix, the name and its process id, then blocks in
 * WaitForNotification until a datagram arrives or the eventfd stop event from OpenStopEvent is
 * raised by SignalStopEvent. A poster reads /proc/net/unix to find every socket bound under the
 * name and sends one byte to each without blocking. Waking drains all queued bytes, so several
 * posts before one wake count as one.
 */
#include "../Notifications.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace kqfoundation::platform {

namespace {

constexpr const char* kPrefix = "kqnotify/";

// An abstract address: a leading zero byte, then the name (no terminator).
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The name is cut to fit after the leading zero byte. The returned length (header, plus one,
    // plus the name) is the only thing that ends an abstract name.
    std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}

SysResult<int> OpenNotificationSocket(const char* name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SysResult<int>::Fail(errno, "socket");
    // Name "sync" in process 812 binds kqnotify/sync/812. The slash after the name keeps
    // PostNotification's prefix match for "sync" from also reaching "syncall".
    std::string bound = std::string(kPrefix) + name + "/" + std::to_string(getpid());
    sockaddr_un address;
    socklen_t length = AbstractAddress(bound, address);
    // Several observers of one name in one process: number the extra ones.
    for (int attempt = 0; bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0; ++attempt) {
        // Any error other than a taken address fails at once, and the counter bounds the retries.
        // A second observer of "sync" in process 812 gets kqnotify/sync/812.1.
        if (errno != EADDRINUSE || attempt > 1000) {
            int error = errno;
            close(fd);
            return SysResult<int>::Fail(error, "bind");
        }
        length = AbstractAddress(bound + "." + std::to_string(attempt + 1), address);
    }
    return SysResult<int>::Ok(fd);
}

SysResult<int> OpenStopEvent()
{
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return SysResult<int>::Fail(errno, "eventfd");
    return SysResult<int>::Ok(fd);
}

void SignalStopEvent(int stopEvent)
{
    uint64_t one = 1;
    while (write(stopEvent, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WaitForNotification(int socket, int stopEvent)
{
    for (;;) {
        // The stop event is checked first, so it wins when both descriptors are ready in the same
        // poll.
        pollfd watched[2] = { { stopEvent, POLLIN, 0 }, { socket, POLLIN, 0 } };
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (watched[0].revents)
            return false;
        if (watched[1].revents & POLLIN) {
            char byte;
            bool received = false;
            // Non-blocking reads drain every queued byte. If none could be read, the loop polls
            // again.
            while (recv(socket, &byte, 1, MSG_DONTWAIT) >= 0)
                received = true;
            if (received)
                return true;
        } else if (watched[1].revents) {
            return false;
        }
    }
}

int PostNotification(const char* name)
{
    // Abstract sockets show in /proc/net/unix with an "@" for the zero byte.
    std::string wanted = std::string("@") + kPrefix + name + "/";
    std::ifstream table("/proc/net/unix");
    std::string line;
    int reached = 0;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    std::getline(table, line); // Column headings.
    // Each row ends with the bound path after its last space. Rows without one, or for other
    // names, are skipped.
    while (std::getline(table, line)) {
        std::size_t at = line.rfind(' ');
        if (at == std::string::npos)
            continue;
        std::string path = line.substr(at + 1);
        if (path.compare(0, wanted.size(), wanted) != 0)
            continue;
        sockaddr_un address;
        // Dropping the "@" gives the form AbstractAddress expects. A receiver whose queue is full
        // fails the send without blocking and is not counted.
        socklen_t length = AbstractAddress(path.substr(1), address);
        char byte = 1;
        if (sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) == 1)
            ++reached;
    }
    close(fd);
    // 0 also comes back when the sending socket could not be created.
    return reached;
}

void CloseDescriptorQuietly(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}

}
