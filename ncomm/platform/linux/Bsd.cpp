/*
 * Implements the Bsd wrappers for Linux, together with MakeAddress and SocketAddress::Path. Each
 * wrapper makes one system call, repeats it where a signal interrupted it, and turns any other
 * failure into a PosixError that carries errno. ToString turns socket addresses into text for
 * those messages and for Path. Wake descriptors are eventfd counters. WaitForConnection polls one
 * alongside a listener, so a server can stop a blocked accept without shutting the listener down.
 */
#include <kqfoundation/net/Bsd.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/io/SocketAddress.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/IKQEncoding.h>

namespace kqfoundation::net {

using system::PosixError;

const int Bsd::kAF_UNIX = AF_UNIX;
const int Bsd::kSOCK_STREAM = SOCK_STREAM;
const int Bsd::kSOL_SOCKET = SOL_SOCKET;
const int Bsd::kSO_SNDBUF = SO_SNDBUF;
const int Bsd::kSO_RCVBUF = SO_RCVBUF;
const int Bsd::kSO_SNDTIMEO = SO_SNDTIMEO;
const int Bsd::kSO_RCVTIMEO = SO_RCVTIMEO;
const int Bsd::kSO_ERROR = SO_ERROR;
const int Bsd::kSO_TYPE = SO_TYPE;

namespace {

// errno is read by the caller before ToString runs, so formatting the address cannot change the
// error that gets reported. The pool scope limits ToString's autoreleased string to this call.
[[noreturn]] void ThrowWithAddress(const char* format, int error, const void* address, unsigned length)
{
    base::AutoReleasePoolScope pool;
    PosixError::Throw(error, format, Bsd::ToString(address, length));
}

// A failed SO_SNDBUF set reads "setsockopt(<SOL_SOCKET/SO_SNDBUF>) failed". Level 6 with option 1
// has no name and reads "setsockopt(level=6, opt=1) failed".
[[noreturn]] void ThrowForOption(const char* call, int error, int level, int option)
{
    if (const char* description = Bsd::OptDesc(level, option))
        PosixError::Throw(error, "%s(<%s>) failed", call, description);
    PosixError::Throw(error, "%s(level=%d, opt=%d) failed", call, level, option);
}

}

int Bsd::Socket(int domain, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
    int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        PosixError::Throw("socket");
    return fd;
}

// close is not repeated on EINTR, because Linux releases the descriptor even then. A second close
// could hit a number that another thread has already been given again.
bool Bsd::TryClose(int fd)
{
    return close(fd) == 0;
}

void Bsd::Shutdown(int fd)
{
    // The result is ignored, so an invalid or unconnected descriptor is silently accepted.
    shutdown(fd, SHUT_RDWR);
}

void Bsd::Connect(int fd, const void* address, unsigned length)
{
    int result;
    do
        result = connect(fd, static_cast<const sockaddr*>(address), length);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        ThrowWithAddress("connect(%@) failed", errno, address, length);
}

void Bsd::Bind(int fd, const void* address, unsigned length)
{
    if (bind(fd, static_cast<const sockaddr*>(address), length) != 0)
        ThrowWithAddress("bind(%@) failed", errno, address, length);
}

void Bsd::Listen(int fd, int backlog)
{
    if (listen(fd, backlog) != 0)
        PosixError::Throw("listen");
}

int Bsd::Accept(int fd, void* address, unsigned* length)
{
    // size stands in for *length because socklen_t need not be unsigned. A null length passes
    // null, so no peer address is returned. ECONNABORTED means a client gave up before it was
    // accepted, so the call goes on to the next one.
    socklen_t size = length ? *length : 0;
    int result;
    do
        result = accept4(fd, static_cast<sockaddr*>(address), length ? &size : nullptr, SOCK_CLOEXEC);
    while (result < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (result < 0)
        PosixError::Throw("accept");
    if (length)
        *length = size;
    return result;
}

// A stream send may take only part of the buffer, so callers must loop on the count returned.
// MSG_NOSIGNAL is added to whatever flags the caller passes.
std::size_t Bsd::Send(int fd, const void* data, std::size_t length, int flags)
{
    ssize_t result;
    do
        result = send(fd, data, length, flags | MSG_NOSIGNAL);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        PosixError::Throw("send");
    return static_cast<std::size_t>(result);
}

// The deadline is fixed once, before the loop. Each send is non-blocking, and on EAGAIN the code
// waits for room in poll for the remaining time, at most 60 s per round. Example: seconds = 0 puts
// the deadline at now, so the first EAGAIN finds left <= 0 and returns the bytes already taken. A
// closed peer (EPIPE) or a zero-byte send also ends the loop with the partial count.
std::size_t Bsd::SendWithin(int fd, const void* data, std::size_t length, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        ssize_t result = send(fd, bytes + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd writable { fd, POLLOUT, 0 };
        if (poll(&writable, 1, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR)
            break;
    }
    return sent;
}

// MSG_DONTWAIT applies per call, so neither the socket's blocking mode nor SO_RCVTIMEO affects it.
// A zero length returns true with 0, just as a closed peer does.
bool Bsd::TryRecv(int fd, void* buffer, std::size_t length, std::size_t& received)
{
    ssize_t result;
    do
        result = recv(fd, buffer, length, MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (result < 0)
        PosixError::Throw("recv");
    received = static_cast<std::size_t>(result);
    return true;
}

// A value of zero or less means no limit. The poll time-out is recomputed from a fixed end on each
// pass, so retries after EINTR do not stretch the total wait. Example: seconds = 2.5 polls for
// 2500 ms first. If poll returns early with nothing ready, the loop polls again for the remainder.
// Any revents counts as ready, hang-up and error included.
bool Bsd::WaitForInput(int fd, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = seconds > 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        int timeout = -1;
        if (limited) {
            // Rounding up means a leftover of 0.3 ms waits 1 ms instead of polling with 0 and
            // spinning. The clamp keeps the value inside an int.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
        pollfd entry { fd, POLLIN, 0 };
        int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            PosixError::Throw("poll");
        if (ready > 0)
            return true;
        if (!limited || Clock::now() >= end)
            return false;
    }
}

void Bsd::SetSockOpt(int fd, int level, int option, const void* value, unsigned length)
{
    if (setsockopt(fd, level, option, value, length) != 0)
        ThrowForOption("setsockopt", errno, level, option);
}

// 2.75 becomes tv_sec 2 and tv_usec 750000. A value of 0 sets both fields to zero, which the
// socket treats as no time limit.
void Bsd::SetSockOpt(int fd, int level, int option, double seconds)
{
    timeval value {};
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(value.tv_sec)) * 1000000.0);
    SetSockOpt(fd, level, option, &value, sizeof value);
}

// *length is the buffer's capacity going in and the option's actual size coming out.
void Bsd::GetSockOpt(int fd, int level, int option, void* value, unsigned* length)
{
    socklen_t size = *length;
    if (getsockopt(fd, level, option, value, &size) != 0)
        ThrowForOption("getsockopt", errno, level, option);
    *length = size;
}

const char* Bsd::OptDesc(int level, int option)
{
    if (level != SOL_SOCKET)
        return nullptr;
    switch (option) {
    case SO_SNDBUF: return "SOL_SOCKET/SO_SNDBUF";
    case SO_RCVBUF: return "SOL_SOCKET/SO_RCVBUF";
    case SO_SNDTIMEO: return "SOL_SOCKET/SO_SNDTIMEO";
    case SO_RCVTIMEO: return "SOL_SOCKET/SO_RCVTIMEO";
    case SO_ERROR: return "SOL_SOCKET/SO_ERROR";
    case SO_TYPE: return "SOL_SOCKET/SO_TYPE";
    default: return nullptr;
    }
}

data::IKQString* Bsd::ToString(const void* address, unsigned length)
{
    if (!address || length < sizeof(sa_family_t))
        return data::IKQString::String();
    sa_family_t family;
    std::memcpy(&family, address, sizeof family);
    switch (family) {
    case AF_UNSPEC:
        return KQSTR("<AF_UNSPEC>");
    case AF_UNIX: {
        sockaddr_un un {};
        std::memcpy(&un, address, std::min<std::size_t>(length, sizeof un));
        // strnlen stops at the field's end, so a path that fills the whole field without a
        // terminator is still read correctly.
        std::size_t pathLength = strnlen(un.sun_path, sizeof un.sun_path);
        return data::IKQString::UTF8String(un.sun_path, pathLength);
    }
    case AF_INET: {
        sockaddr_in in {};
        std::memcpy(&in, address, std::min<std::size_t>(length, sizeof in));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&in.sin_addr);
        return data::IKQString::Format("%d.%d.%d.%d : %d", bytes[0], bytes[1], bytes[2], bytes[3], ntohs(in.sin_port));
    }
    case AF_INET6: {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, address, std::min<std::size_t>(length, sizeof in6));
        const auto* bytes = in6.sin6_addr.s6_addr;
        // Groups are printed in hex without compression, so ::1 on port 443 gives "0:0:0:0:0:0:0:1
        // : 443".
        auto word = [bytes](int i) { return (bytes[2 * i] << 8) | bytes[2 * i + 1]; };
        return data::IKQString::Format("%X:%X:%X:%X:%X:%X:%X:%X : %d", word(0), word(1), word(2), word(3), word(4),
            word(5), word(6), word(7), ntohs(in6.sin6_port));
    }
    default:
        return data::IKQString::String();
    }
}

// EFD_NONBLOCK lets Wake return at once, instead of blocking, when the counter is full.
int Bsd::NewWakeDescriptor()
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        PosixError::Throw("eventfd");
    return fd;
}

// Every failure other than EINTR is dropped, a bad descriptor included, so Wake never throws.
void Bsd::Wake(int wakeFd)
{
    uint64_t one = 1;
    // EAGAIN: the counter is saturated, the waiter is woken already.
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The wake entry is checked before the listener, so a stop wins even when a connection is pending
// at the same moment. The counter is never read here, so once it has been signalled, every later
// call fails at once.
void Bsd::WaitForConnection(int fd, int wakeFd)
{
    pollfd entries[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    for (;;) {
        int ready = poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            PosixError::Throw("poll");
        // Woken: the listener stays readable for whoever accepts next.
        if (entries[1].revents != 0)
            PosixError::Throw("accept", EINVAL);
        if (entries[0].revents != 0)
            return;
    }
}

// SO_PEERCRED gives the credentials the peer had when it connected. Sockets that are not Unix
// sockets make the call fail and throw.
long Bsd::PeerUserId(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        PosixError::Throw("getsockopt(<SOL_SOCKET/SO_PEERCRED>)");
    return static_cast<long>(credentials.uid);
}

long Bsd::EffectiveUserId()
{
    return static_cast<long>(geteuid());
}

}

namespace kqfoundation::io {

// GetBytes writes at most sun_path - 1 bytes, so the zeroed byte after them terminates the path.
// Linux's 108-byte field therefore allows 107 UTF-8 bytes. A longer name leaves consumed short of
// Length and is rejected. The length is the whole structure, not the path alone.
SocketAddress MakeAddress(data::IKQString* name)
{
    base::KQAssert::CheckNotNull(name);
    static_assert(sizeof(sockaddr_un) <= sizeof(SocketAddress::storage));
    SocketAddress address;
    sockaddr_un un {};
    un.sun_family = AF_UNIX;
    std::size_t written = 0;
    // The UTF-8 text and its terminator must fit the path field.
    int32_t consumed = name->GetBytes(util::KQRange(0, name->Length()), util::IKQEncoding::UTF8(), '?', un.sun_path,
        sizeof un.sun_path - 1, written);
    if (consumed != name->Length())
        base::IKQException::Throw("Invalid Unix Socket name: %@", name);
    std::memcpy(address.storage, &un, sizeof un);
    address.length = sizeof un;
    return address;
}

data::IKQString* SocketAddress::Path() const
{
    return net::Bsd::ToString(storage, length);
}

}
