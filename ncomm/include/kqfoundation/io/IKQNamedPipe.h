#pragma once
// The client end of a local stream socket ("named pipe").

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/io/IKQTimeoutChannel.h>

namespace kqfoundation::io {

class IKQNamedPipe : public IKQTimeoutChannel {
public:
    using IKQTimeoutChannel::IKQTimeoutChannel;

    virtual int SendBufferSize() const = 0;
    virtual void SendBufferSize(int size) = 0;
    virtual int ReceiveBufferSize() const = 0;
    virtual void ReceiveBufferSize(int size) = 0;
    virtual data::IKQString* Name() const = 0;
    // Stops both directions at once: a thread blocked in Read or Write on
    // the pipe returns (end of stream, or an error). The descriptor stays
    // until Close, so its number cannot be reused under that thread.
    virtual void Shutdown() = 0;
    // Sends as much as the peer takes within `seconds`: the bytes sent, fewer
    // than `size` on a time-out or failure (the next Write reports why). For
    // a thread that must not wait long on a peer that does not read.
    virtual std::size_t SendWithin(const void* buffer, std::size_t size, double seconds) = 0;

    // A connected pipe (autoreleased). `mode` is accepted and unused: every
    // pipe is a two-way stream. Sizes above 0 set the socket buffers. The
    // server must run as the same user as the caller: a pipe served by
    // another user is refused with KQAccessDenied.
    static IKQNamedPipe* StreamPipe(data::IKQString* name, int mode, int sendBufferSize, int recvBufferSize);
};

class BSDNamedPipe final : public IKQNamedPipe {
public:
    // Connects (see StreamPipe).
    BSDNamedPipe(data::IKQString* name, int mode, int sendBufferSize, int recvBufferSize);
    // Takes over an accepted descriptor.
    BSDNamedPipe(data::IKQString* name, int fd);
    ~BSDNamedPipe() override;

    // One recv; 0 when the peer closed. A time-out closes the pipe and throws
    // KQTimeOut "Pipe operation timed out".
    std::size_t Read(void* buffer, std::size_t size) override;
    // One send; as Read for time-outs.
    std::size_t Write(const void* buffer, std::size_t size) override;
    void Close() override;
    int OSHandle() const override { return m_fd; }

    double GetTimeout() const override;
    void SetTimeout(double seconds) override;
    int SendBufferSize() const override;
    void SendBufferSize(int size) override;
    int ReceiveBufferSize() const override;
    void ReceiveBufferSize(int size) override;
    data::IKQString* Name() const override { return m_name.Get(); }
    void Shutdown() override;
    std::size_t SendWithin(const void* buffer, std::size_t size, double seconds) override;

private:
    void ApplyOptions(int sendBufferSize, int recvBufferSize);
    [[noreturn]] void RethrowAsTimeOutIfAgain();

    Ref<data::IKQString> m_name;
    int m_fd = -1;
    double m_readTimeout = 0; // Read's limit, as set by SetTimeout; 0: none.
};

}
