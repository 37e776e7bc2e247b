/*
 * Client side: a pool of at most maxConnections connections, made through a channel factory and
 * handshaken once each. A connection is reused for calls until a call fails, it reaches
 * maxRequests, or the service is disposed. Execute leases a connection, sends the call and its
 * params, and reads responses until a success or failure status, passing progress reports to the
 * listener on the way. The service's own monitor guards m_idle, m_all and m_connections, and a
 * null m_idle marks the service as disposed. New connections are made outside the monitor, after
 * their slot has been counted.
 */
#include <kqfoundation/ncomm/INCService.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/ncomm/NCUtils.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/data/ValueCast.h>

namespace kqfoundation::ncomm {

namespace {

constexpr long kClientBufferBytes = 8192;
// The handshake of a new connection may take this long at most.
constexpr double kHandshakeTimeout = 120.0;
// While every connection is busy, Acquire re-checks the pool at least this often, and sooner when
// notified.
constexpr double kPoolWaitStep = 1.0;

class NullListener final : public INCListener {
public:
    void OnProgress(INCRequest*, data::IKQString*, double) override { }
};

// Casts, or throws KQBadCast, so a malformed response fails inside the bad-response handler of
// Call.
template<class T> T* Required(IKQType* value)
{
    auto* typed = data::ValueCast<T>(value);
    if (!typed)
        base::KQBadCast::Throw(typeid(T), value);
    return typed;
}

}

// --- Connection ---

Connection::Connection(io::IKQChannel* channel, io::IKQSerializer* serializer, data::IKQMap* peer, int maxRequests)
    : m_channel(channel)
    , m_serializer(serializer)
    , m_peer(AdoptRef(peer->Copy()))
    , m_maxRequests(maxRequests)
{
}

void Connection::CountRequest()
{
    ++m_requests;
    // Zero means no limit. With a limit of 3, the third call marks the connection not reusable,
    // and Release closes it afterwards.
    if (m_maxRequests > 0 && m_requests >= m_maxRequests)
        m_reusable = false;
}

void Connection::Close()
{
    if (m_serializer) {
        try {
            base::AutoReleasePoolScope pool;
            // The null value is the end marker that the host's HandleRequest treats as end of
            // transmission; failures are ignored because the connection closes anyway.
            m_serializer->Serialize(data::IKQNull::Null());
            m_serializer->Flush();
        } catch (...) {
        }
    }
    m_serializer.Reset();
    if (m_channel) {
        try {
            m_channel->Close();
        } catch (...) {
        }
    }
    m_channel.Reset();
}

void Connection::ApplyTimeout(double seconds)
{
    if (seconds == m_timeout)
        return;
    auto* pipe = dynamic_cast<io::IKQTimeoutChannel*>(m_channel.Get());
    if (!pipe)
        return;
    // Set to -1 first, so if SetTimeout throws, the next call tries again instead of trusting the
    // old value.
    m_timeout = -1;
    pipe->SetTimeout(seconds);
    m_timeout = seconds;
}

void Connection::Abort()
{
    if (auto* pipe = dynamic_cast<io::IKQNamedPipe*>(m_channel.Get()))
        pipe->Shutdown();
}

// --- Service ---

INCService* INCService::Service(INCChannelFactory* factory, int maxConnections, int maxRequests)
{
    base::KQAssert::CheckNotNull(factory);
    // A maxRequests of 0 is accepted and means no limit.
    if (maxConnections <= 0)
        base::KQIllegalArgument::Throw("maxConnections <= 0");
    if (maxRequests < 0)
        base::KQIllegalArgument::Throw("maxRequests < 0");
    return KQAutoRelease<INCService>(new NCService(factory, maxConnections, maxRequests));
}

NCService::NCService(INCChannelFactory* factory, int maxConnections, int maxRequests)
    : m_factory(factory)
    , m_maxConnections(maxConnections)
    , m_maxRequests(maxRequests)
    , m_idle(AdoptRef(data::IKQMutableList::Create(maxConnections)))
    , m_all(AdoptRef(data::IKQMutableList::Create(maxConnections)))
{
}

// Holds a connection for one call and gives it back on every path out.
class NCService::Lease {
public:
    Lease(NCService* service, Connection* connection) : m_service(service), m_connection(connection) { }
    // Runs on return and on every exception, so each leased connection goes back to the pool or is
    // closed.
    ~Lease() { m_service->Release(m_connection); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    NCService* m_service;
    Ref<Connection> m_connection;
};

INCResult* NCService::Execute(INCRequest* request)
{
    static NullListener s_nullListener;
    return Execute(request, &s_nullListener);
}

INCResult* NCService::Execute(INCRequest* request, INCListener* listener)
{
    base::KQAssert::CheckNotNull(request);
    static NullListener s_nullListener;
    if (!listener)
        listener = &s_nullListener;
    // AdoptRef takes over the reference that Acquire returns.
    Ref<Connection> connection = AdoptRef(Acquire());
    Lease lease(this, connection);
    connection->CountRequest();
    try {
        // Failures to set the time-out are ignored; the call goes ahead with the channel's current
        // time-out.
        connection->ApplyTimeout(request->Timeout());
    } catch (...) {
    }
    return Call(connection, request, listener);
}

INCResult* NCService::Call(Connection* connection, INCRequest* request, INCListener* listener)
{
    io::IKQSerializer* serializer = connection->Serializer();
    try {
        data::IKQMutableList* message = data::IKQMutableList::List(2);
        message->Add(request->Call());
        message->Add(request->Params());
        serializer->Serialize(message);
        serializer->Flush();
    } catch (...) {
        // After a failed write or read the stream may be in the middle of a message, so the
        // connection is not reused.
        connection->MarkNotReusable();
        throw;
    }
    for (;;) {
        IKQType* response;
        try {
            response = serializer->Deserialize();
        } catch (...) {
            connection->MarkNotReusable();
            throw;
        }
        try {
            data::IKQList* list;
            int32_t status;
            data::IKQMap* payload;
            try {
                list = Required<data::IKQList>(response);
                if (list->Count() != 2)
                    base::KQOutOfRange::Throw(2, util::KQRange(0, list->Count()));
                status = Required<data::IKQNumber>(list->Get(0))->IntValue();
                payload = Required<data::IKQMap>(list->Get(1));
            } catch (const base::KQException& error) {
                // Shape errors become one general exception that quotes the whole response.
                base::IKQException::Throw("Bad response (%@): %@", error.What(), response);
            }
            switch (status) {
            case 0:
                return KQAutoRelease<INCResult>(new NCResult(request->Call(), payload));
            case 1: {
                auto* reason = dynamic_cast<data::IKQString*>(payload->Get(KQSTR("errReason")));
                auto* why = dynamic_cast<data::IKQString*>(payload->Get(KQSTR("errWhy")));
                // A missing or non-string field falls back to the reason kUnknown and an empty
                // message.
                NCException::Throw(reason ? reason : KQSTR("kUnknown"), why ? why : KQSTR(""));
            }
            case 2: {
                auto* taskname = Required<data::IKQString>(payload->Get(KQSTR("taskname")));
                auto* progress = Required<data::IKQNumber>(payload->Get(KQSTR("progress")));
                listener->OnProgress(request, taskname, progress->DoubleValue());
                // A progress report keeps the loop reading until the final answer arrives.
                continue;
            }
            default:
                base::IKQException::Throw("Unknown response format: %@", response);
            }
        } catch (const base::KQAbort&) {
            // The caller gave up: the host notices when its next report fails.
            connection->MarkNotReusable();
            connection->Abort();
            throw;
        }
    }
}

Connection* NCService::Acquire()
{
    Ref<INCChannelFactory> factory;
    {
        thread::KQSynchronized sync(this);
        for (;;) {
            if (!m_idle)
                base::KQIllegalState::Throw("NCService already disposed.");
            if (m_idle->Count() > 0) {
                // Takes the most recently released connection.
                int32_t last = m_idle->Count() - 1;
                Connection* connection = KQRetain(static_cast<Connection*>(m_idle->Get(last)));
                m_idle->Remove(util::KQRange(last, 1));
                return connection;
            }
            // A new connection is made only when none is idle and the count is below the limit;
            // otherwise the loop waits and checks again.
            if (m_connections < m_maxConnections)
                break;
            sync.WaitFor(kPoolWaitStep);
        }
        // The slot is taken now; it is given back on every failure below.
        ++m_connections;
        factory = m_factory;
    }
    Ref<Connection> connection;
    try {
        connection = AdoptRef(NewConnection(factory));
    } catch (...) {
        thread::KQSynchronized sync(this);
        --m_connections;
        sync.NotifyAll();
        throw;
    }
    thread::KQSynchronized sync(this);
    if (!m_idle) {
        // Disposed while connecting: nobody may use the new connection.
        connection->Close();
        --m_connections;
        sync.NotifyAll();
        base::KQIllegalState::Throw("NCService already disposed.");
    }
    m_all->Add(connection);
    // Leak hands the caller the reference, which Execute adopts.
    return connection.Leak();
}

Connection* NCService::NewConnection(INCChannelFactory* factory)
{
    base::AutoReleasePoolScope pool;
    io::IKQChannel* channel = factory->Connect();
    // For the handshake only: the connection starts with no recorded
    // time-out, so its first call sets its own.
    if (auto* pipe = dynamic_cast<io::IKQTimeoutChannel*>(channel))
        pipe->SetTimeout(kHandshakeTimeout);
    io::IKQChannel* reader = io::IKQBufferedReader::Reader(channel, kClientBufferBytes);
    io::IKQChannel* writer = io::IKQBufferedWriter::Writer(channel, kClientBufferBytes);
    io::IKQSerializer* serializer = NCUtils::Connect(reader, writer);
    data::IKQMap* peer = NCUtils::DoHandshake(serializer, NCUtils::HandshakeInfo());
    return new Connection(channel, serializer, peer, m_maxRequests);
}

void NCService::CloseWithLock(Connection* connection)
{
    connection->Close();
    m_all->Remove(connection);
    --m_connections;
}

void NCService::Release(Connection* connection)
{
    thread::KQSynchronized sync(this);
    // A connection that is not reusable, over the limit, or released after disposal is closed
    // instead of pooled; NotifyAll wakes waiters in Acquire and in Dispose.
    if (m_idle && connection->IsReusable() && m_connections <= m_maxConnections)
        m_idle->Add(connection);
    else
        CloseWithLock(connection);
    sync.NotifyAll();
}

bool NCService::IsOpen()
{
    thread::KQSynchronized sync(this);
    return m_idle;
}

void NCService::Dispose(bool abort)
{
    thread::KQSynchronized sync(this);
    if (m_idle) {
        Ref<data::IKQMutableList> idle = m_idle;
        m_idle.Reset();
        // Only idle connections are closed here; each leased one is closed by its own Release,
        // which then finds m_idle null.
        for (int32_t i = 0; i < idle->Count(); ++i)
            CloseWithLock(static_cast<Connection*>(idle->Get(i)));
        if (abort)
            m_factory->Cancel();
        m_factory.Reset();
    }
    // Aborting shuts down pipes still in use, so blocked calls fail and their Release can run.
    if (abort) {
        for (int32_t i = 0; i < m_all->Count(); ++i) {
            auto* connection = static_cast<Connection*>(m_all->Get(i));
            connection->MarkNotReusable();
            connection->Abort();
        }
    }
    // Polls in 1 ms steps until every leased connection has been released.
    while (m_connections > 0) {
        sync.NotifyAll();
        sync.WaitFor(0.001);
    }
}

}
