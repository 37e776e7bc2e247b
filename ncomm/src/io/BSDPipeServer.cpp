/*
 * Implements the listening side of the Unix-socket pipes. StreamServer creates, binds and listens
 * on a new path, while AdoptedServer takes a descriptor that is already listening and gives it a
 * wake descriptor. Accept hands back each connection from our own effective user as a BSDNamedPipe
 * and closes the others. Close stops a blocked Accept in one of two ways: through the wake
 * descriptor for an adopted listener, or otherwise by removing the socket file and shutting the
 * listener down.
 */
#include <kqfoundation/io/IKQPipeServer.h>

#include <cstdio>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/net/Bsd.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::io {

using net::Bsd;

namespace {
constexpr int kBacklog = 5;
}

IKQPipeServer* IKQPipeServer::StreamServer(data::IKQString* name, int sendBufferSize, int recvBufferSize)
{
    base::KQAssert::CheckNotNull(name);
    if (sendBufferSize < 0)
        base::KQIllegalArgument::Throw("sendBufferSize < 0");
    if (recvBufferSize < 0)
        base::KQIllegalArgument::Throw("recvBufferSize < 0");
    return KQAutoRelease(new BSDPipeServer(name, sendBufferSize, recvBufferSize));
}

IKQPipeServer* IKQPipeServer::AdoptedServer(int fd, data::IKQString* name)
{
    try {
        base::KQAssert::CheckNotNull(name);
        return KQAutoRelease(new BSDPipeServer(fd, name));
    } catch (...) {
        Bsd::TryClose(fd); // Ours from the call on, even when it fails.
        throw;
    }
}

// Only this constructor creates m_wakeFd. Accept and Close test m_wakeFd >= 0 to choose the
// adopted behaviour, which never removes the socket file.
BSDPipeServer::BSDPipeServer(int listeningFd, data::IKQString* name)
    : m_address(MakeAddress(name))
{
    m_wakeFd = Bsd::NewWakeDescriptor();
    m_fd = listeningFd;
}

BSDPipeServer::BSDPipeServer(data::IKQString* name, int sendBufferSize, int recvBufferSize)
    : m_address(MakeAddress(name))
{
    // Two try blocks are needed because a failed bind leaves no file behind. Once bind has
    // succeeded, the file must be removed as well as the descriptor closed.
    m_fd = Bsd::Socket(Bsd::kAF_UNIX, Bsd::kSOCK_STREAM, 0);
    try {
        Bsd::Bind(m_fd, m_address.Data(), m_address.length);
    } catch (...) {
        Bsd::TryClose(m_fd);
        throw;
    }
    try {
        if (sendBufferSize > 0)
            Bsd::SetSockOpt(m_fd, Bsd::kSOL_SOCKET, Bsd::kSO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
        if (recvBufferSize > 0)
            Bsd::SetSockOpt(m_fd, Bsd::kSOL_SOCKET, Bsd::kSO_RCVBUF, &recvBufferSize, sizeof recvBufferSize);
        Bsd::Listen(m_fd, kBacklog);
    } catch (...) {
        base::AutoReleasePoolScope pool;
        std::remove(m_address.Path()->UTF8String()); // The file is ours: bind made it.
        Bsd::TryClose(m_fd);
        throw;
    }
}

BSDPipeServer::~BSDPipeServer()
{
    try {
        Close();
    } catch (...) {
    }
    Bsd::TryClose(m_fd);
    if (m_wakeFd >= 0)
        Bsd::TryClose(m_wakeFd);
}

// Loops until a connection from our own user arrives. A failed peer lookup leaves peer at -1,
// which never equals the effective id, so that connection is refused. After Close, accept or
// WaitForConnection throws instead of returning.
IKQChannel* BSDPipeServer::Accept()
{
    for (;;) {
        if (m_wakeFd >= 0)
            Bsd::WaitForConnection(m_fd, m_wakeFd);
        SocketAddress peerAddress;
        unsigned length = sizeof peerAddress.storage;
        int fd = Bsd::Accept(m_fd, peerAddress.Data(), &length);
        long peer = -1;
        try {
            peer = Bsd::PeerUserId(fd);
        } catch (...) {
        }
        if (peer == Bsd::EffectiveUserId())
            return KQAutoRelease(new BSDNamedPipe(Name(), fd));
        Bsd::TryClose(fd);
        util::KQLog::Log(util::IKQLog::WARN, "Refused a connection on %@ from user id %ld", Name(), peer);
    }
}

bool BSDPipeServer::IsOpen() const
{
    std::lock_guard lock(m_lock);
    return !m_closed;
}

// m_closed under m_lock makes a second Close do nothing.
void BSDPipeServer::Close()
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return;
    m_closed = true;
    if (m_wakeFd >= 0) {
        Bsd::Wake(m_wakeFd);
        return;
    }
    base::AutoReleasePoolScope pool;
    std::remove(m_address.Path()->UTF8String());
    // Wakes a thread blocked in accept, which then fails.
    Bsd::Shutdown(m_fd);
}

data::IKQString* BSDPipeServer::Name() const
{
    return m_address.Path();
}

}
