#pragma once
// The calling side: a small pool of connections to one pipe. Any number of
// threads may call Execute; at most maxConnections calls run at once, each on
// a connection of its own, and further callers wait in 1-second steps.

#include <atomic>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/INCRequest.h>

namespace kqfoundation::io {
class IKQSerializer;
}

namespace kqfoundation::ncomm {

class INCChannelFactory;

class INCService : public IKQType {
public:
    using IKQType::IKQType;

    // Status 0: the result (autoreleased). Status 1: NCException with the
    // remote reason ("kUnknown" when absent) and message. Progress goes to the
    // listener. KQIllegalState "NCService already disposed." after Dispose.
    virtual INCResult* Execute(INCRequest* request) = 0;
    virtual INCResult* Execute(INCRequest* request, INCListener* listener) = 0;
    virtual bool IsOpen() = 0;
    // Closes idle connections and refuses new calls; with `abort`, calls in
    // progress fail at once. Returns when every connection has been closed.
    virtual void Dispose(bool abort) = 0;

    // KQNullPtr for a null factory, KQIllegalArgument "maxConnections <= 0" or
    // "maxRequests < 0" (0 = no limit per connection). Autoreleased.
    static INCService* Service(INCChannelFactory* factory, int maxConnections, int maxRequests);
};

// One pooled connection: channel, serializer and the peer's handshake.
class Connection final : public IKQType {
public:
    Connection(io::IKQChannel* channel, io::IKQSerializer* serializer, data::IKQMap* peer, int maxRequests);

    io::IKQChannel* Channel() const { return m_channel.Get(); }
    io::IKQSerializer* Serializer() const { return m_serializer.Get(); }
    bool IsReusable() const { return m_reusable.load(); }
    // Also from Dispose on another thread while a call runs.
    void MarkNotReusable() { m_reusable = false; }
    // Counts a request; the last one the limit allows makes it not reusable.
    void CountRequest();
    // Ends the transmission (errors ignored) and lets go of the channel.
    void Close();
    // Closes the channel underneath, making a call in progress fail at once.
    void Abort();
    // Gives the channel this time-out unless it has it already: two system
    // calls saved on nearly every call, since requests rarely change it.
    void ApplyTimeout(double seconds);

private:
    Ref<io::IKQChannel> m_channel;
    Ref<io::IKQSerializer> m_serializer;
    Ref<data::IKQMap> m_peer;
    int m_maxRequests;
    std::atomic<bool> m_reusable { true };
    int m_requests = 0;
    // What the channel was last given; negative while unknown.
    double m_timeout = -1;
};

class NCService final : public INCService {
public:
    NCService(INCChannelFactory* factory, int maxConnections, int maxRequests);

    INCResult* Execute(INCRequest* request) override;
    INCResult* Execute(INCRequest* request, INCListener* listener) override;
    bool IsOpen() override;
    void Dispose(bool abort) override;

private:
    class Lease;

    Connection* Acquire();
    void Release(Connection* connection);
    // Connects outside the service's monitor, so that a dispose is never
    // held up by an agent that is still starting.
    Connection* NewConnection(INCChannelFactory* factory);
    void CloseWithLock(Connection* connection);
    INCResult* Call(Connection* connection, INCRequest* request, INCListener* listener);

    Ref<INCChannelFactory> m_factory;
    int m_maxConnections;
    int m_maxRequests;
    int m_connections = 0;
    Ref<data::IKQMutableList> m_idle;
    Ref<data::IKQMutableList> m_all;
};

}
