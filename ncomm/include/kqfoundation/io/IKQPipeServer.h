#pragma once
// The listening end of a local stream socket.

#include <mutex>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/io/SocketAddress.h>

namespace kqfoundation::io {

class IKQChannel;

class IKQChannelServer : public IKQType {
public:
    using IKQType::IKQType;
    // Blocks until a peer connects; the new channel is autoreleased.
    virtual IKQChannel* Accept() = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual data::IKQString* Name() const = 0;
};

class IKQPipeServer : public IKQChannelServer {
public:
    using IKQChannelServer::IKQChannelServer;
    // A listening server (autoreleased). Negative sizes throw KQIllegalArgument
    // "sendBufferSize < 0" / "recvBufferSize < 0"; sizes above 0 set the
    // listening socket's buffers. An existing file at the path makes the bind
    // fail: the owner removes a stale socket file first.
    static IKQPipeServer* StreamServer(data::IKQString* name, int sendBufferSize, int recvBufferSize);
    // A server over the listening Unix stream socket `fd` that another
    // process made and keeps, such as the service manager that started us
    // (autoreleased; the descriptor is taken over). Close stops accepting but
    // leaves the socket and its file to their owner: connections arriving
    // afterwards wait in its backlog for whoever serves it next.
    static IKQPipeServer* AdoptedServer(int fd, data::IKQString* name);
};

class BSDPipeServer final : public IKQPipeServer {
public:
    BSDPipeServer(data::IKQString* name, int sendBufferSize, int recvBufferSize);
    // Over a listening socket made elsewhere (see AdoptedServer).
    BSDPipeServer(int listeningFd, data::IKQString* name);
    ~BSDPipeServer() override;

    // Peers running as another user are closed unanswered (and logged); the
    // call keeps waiting for one of our own. Fails with the accept error once
    // the server is closed.
    IKQChannel* Accept() override;
    bool IsOpen() const override;
    // Removes the socket file and closes the descriptor; safe from any thread
    // while another one is blocked in Accept. An adopted socket is left as
    // it is: Accept waits on it together with a wake-up event instead.
    void Close() override;
    data::IKQString* Name() const override;

private:
    SocketAddress m_address;
    // Open until the destructor: Close only shuts the listener down, so a
    // thread still inside Accept can never reach a reused descriptor number.
    int m_fd = -1;
    int m_wakeFd = -1; // adopted sockets only
    bool m_closed = false;
    mutable std::mutex m_lock;
};

}
