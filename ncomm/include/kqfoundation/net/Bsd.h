#pragma once
// Thin wrappers over the BSD socket calls: each turns a failure into the POSIX
// error classes (errno kept) with the texts below. Every send passes
// MSG_NOSIGNAL, so a write to a vanished peer reports EPIPE and never raises
// a signal; the process's signal handling is left alone. EINTR is retried.

#include <cstddef>

#include <kqfoundation/Forward.h>

namespace kqfoundation::net {

class Bsd {
public:
    // The platform's constants, for callers that must not include OS headers.
    static const int kAF_UNIX;
    static const int kSOCK_STREAM;
    static const int kSOL_SOCKET;
    static const int kSO_SNDBUF;
    static const int kSO_RCVBUF;
    static const int kSO_SNDTIMEO;
    static const int kSO_RCVTIMEO;
    static const int kSO_ERROR;
    static const int kSO_TYPE;

    static int Socket(int domain, int type, int protocol);             // "socket"
    static bool TryClose(int fd);                                       // never throws
    // Stops both directions; wakes a thread blocked in accept on a listener. Never throws.
    static void Shutdown(int fd);
    static void Connect(int fd, const void* address, unsigned length);  // "connect(%@) failed"
    static void Bind(int fd, const void* address, unsigned length);     // "bind(%@) failed"
    static void Listen(int fd, int backlog);                            // "listen"
    static int Accept(int fd, void* address, unsigned* length);         // "accept"
    static std::size_t Send(int fd, const void* data, std::size_t length, int flags); // "send"
    // Sends as much as the socket takes within `seconds` (0: only what it
    // takes at once); the bytes sent, fewer on a time-out or failure (never throws).
    static std::size_t SendWithin(int fd, const void* data, std::size_t length, double seconds);
    // One recv that never waits: true with the bytes received (0: the peer
    // closed), false when nothing has arrived. Other failures: "recv".
    static bool TryRecv(int fd, void* buffer, std::size_t length, std::size_t& received);
    // Waits until a read would not wait (input, its end, or an error), at
    // most `seconds` (0: no limit); false when the time ran out ("poll").
    static bool WaitForInput(int fd, double seconds);
    // "setsockopt(<%s>) failed" with OptDesc, else "setsockopt(level=%d, opt=%d) failed".
    static void SetSockOpt(int fd, int level, int option, const void* value, unsigned length);
    // A time value in seconds (whole seconds and truncated microseconds).
    static void SetSockOpt(int fd, int level, int option, double seconds);
    static void GetSockOpt(int fd, int level, int option, void* value, unsigned* length);
    // "SOL_SOCKET/SO_SNDBUF" and friends; null for anything else.
    static const char* OptDesc(int level, int option);
    // By family: "<AF_UNSPEC>", the path, "a.b.c.d : port", "X:…:X : port", else "".
    static data::IKQString* ToString(const void* address, unsigned length);

    // An event descriptor for WaitForConnection ("eventfd"). Wake signals it
    // from any thread and never throws.
    static int NewWakeDescriptor();
    static void Wake(int wakeFd);
    // Waits until a connection is pending on the listener `fd`; once `wakeFd`
    // is signalled, fails as accept does on a shut-down listener ("accept",
    // EINVAL). Leaves the listener itself alone.
    static void WaitForConnection(int fd, int wakeFd);

    // The user id of the process at the other end of a connected Unix socket.
    static long PeerUserId(int fd);
    static long EffectiveUserId();
};

}
