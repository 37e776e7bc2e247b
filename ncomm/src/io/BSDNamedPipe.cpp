#include <kqfoundation/io/IKQNamedPipe.h>

#include <cerrno>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/SocketAddress.h>
#include <kqfoundation/net/Bsd.h>
#include <kqfoundation/system/PosixError.h>

namespace kqfoundation::io {

using net::Bsd;

IKQNamedPipe* IKQNamedPipe::StreamPipe(data::IKQString* name, int mode, int sendBufferSize, int recvBufferSize)
{
    base::KQAssert::CheckNotNull(name);
    return KQAutoRelease(new BSDNamedPipe(name, mode, sendBufferSize, recvBufferSize));
}

BSDNamedPipe::BSDNamedPipe(data::IKQString* name, int, int sendBufferSize, int recvBufferSize)
    : m_name(AdoptRef(name->Copy()))
{
    SocketAddress address = MakeAddress(name);
    m_fd = Bsd::Socket(Bsd::kAF_UNIX, Bsd::kSOCK_STREAM, 0);
    try {
        Bsd::Connect(m_fd, address.Data(), address.length);
        // The socket may live in a shared directory: only a server of our own
        // user may hear what we send (identity tokens among it).
        long peer = Bsd::PeerUserId(m_fd);
        if (peer != Bsd::EffectiveUserId())
            system::PosixError::Throw(EACCES, "Pipe '%@' is served by another user (uid %ld)", name, peer);
        ApplyOptions(sendBufferSize, recvBufferSize);
    } catch (...) {
        Bsd::TryClose(m_fd);
        m_fd = -1;
        throw;
    }
}

BSDNamedPipe::BSDNamedPipe(data::IKQString* name, int fd)
    : m_name(AdoptRef(name->Copy()))
    , m_fd(fd)
{
    try {
        ApplyOptions(0, 0);
    } catch (...) {
        Bsd::TryClose(m_fd);
        m_fd = -1;
        throw;
    }
}

BSDNamedPipe::~BSDNamedPipe()
{
    if (m_fd != -1)
        Bsd::TryClose(m_fd);
}

void BSDNamedPipe::ApplyOptions(int sendBufferSize, int recvBufferSize)
{
    if (sendBufferSize > 0)
        SendBufferSize(sendBufferSize);
    if (recvBufferSize > 0)
        ReceiveBufferSize(recvBufferSize);
    // No SIGPIPE option here: every send passes MSG_NOSIGNAL instead.
}

void BSDNamedPipe::RethrowAsTimeOutIfAgain()
{
    try {
        throw;
    } catch (const system::KQSysError& error) {
        if ((error.ErrorCode() == EAGAIN || error.ErrorCode() == EWOULDBLOCK) && std::string_view(error.Subsystem()) == "Posix") {
            Close();
            KQTimeOut::Throw("Pipe operation timed out");
        }
        throw;
    }
}

std::size_t BSDNamedPipe::Read(void* buffer, std::size_t size)
{
    // Waits in poll, for input only, rather than in recv: a reader asleep in
    // recv is also woken, for nothing, each time the peer takes our last
    // bytes (room to write), and the peer pays for that wake-up in the
    // middle of serving us.
    try {
        for (;;) {
            std::size_t received = 0;
            if (Bsd::TryRecv(m_fd, buffer, size, received))
                return received;
            if (!Bsd::WaitForInput(m_fd, m_readTimeout))
                break;
        }
    } catch (const system::KQSysError&) {
        RethrowAsTimeOutIfAgain();
    }
    Close();
    KQTimeOut::Throw("Pipe operation timed out");
}

std::size_t BSDNamedPipe::Write(const void* buffer, std::size_t size)
{
    try {
        return Bsd::Send(m_fd, buffer, size, 0);
    } catch (const system::KQSysError&) {
        RethrowAsTimeOutIfAgain();
    }
}

std::size_t BSDNamedPipe::SendWithin(const void* buffer, std::size_t size, double seconds)
{
    return m_fd == -1 ? 0 : Bsd::SendWithin(m_fd, buffer, size, seconds);
}

void BSDNamedPipe::Close()
{
    if (m_fd == -1)
        return;
    int fd = m_fd;
    m_fd = -1;
    Bsd::TryClose(fd);
}

void BSDNamedPipe::Shutdown()
{
    if (m_fd != -1)
        Bsd::Shutdown(m_fd);
}

double BSDNamedPipe::GetTimeout() const
{
    return m_readTimeout;
}

void BSDNamedPipe::SetTimeout(double seconds)
{
    if (seconds < 0)
        base::KQIllegalArgument::Throw("timeout < 0");
    // Reads never block in the socket (Read waits in poll), so only sends
    // take the limit from the socket itself.
    Bsd::SetSockOpt(m_fd, Bsd::kSOL_SOCKET, Bsd::kSO_SNDTIMEO, seconds);
    m_readTimeout = seconds;
}

namespace {

int GetIntOption(int fd, int option)
{
    int value = 0;
    unsigned length = sizeof value;
    Bsd::GetSockOpt(fd, Bsd::kSOL_SOCKET, option, &value, &length);
    return value;
}

void SetIntOption(int fd, int option, int value)
{
    Bsd::SetSockOpt(fd, Bsd::kSOL_SOCKET, option, &value, sizeof value);
}

}

int BSDNamedPipe::SendBufferSize() const
{
    return GetIntOption(m_fd, Bsd::kSO_SNDBUF);
}

void BSDNamedPipe::SendBufferSize(int size)
{
    SetIntOption(m_fd, Bsd::kSO_SNDBUF, size);
}

int BSDNamedPipe::ReceiveBufferSize() const
{
    return GetIntOption(m_fd, Bsd::kSO_RCVBUF);
}

void BSDNamedPipe::ReceiveBufferSize(int size)
{
    SetIntOption(m_fd, Bsd::kSO_RCVBUF, size);
}

}
