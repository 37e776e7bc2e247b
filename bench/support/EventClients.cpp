/*
 * Builds and sends the agent's event messages for the benchmarks. Every event is a map whose data
 * field holds an EventStamp as text: CreateEvent writes it and ParseStamp reads it back. The
 * dispatch parameters and the wait results both wrap that one event shape. Dispatcher sends one
 * dispatch call per Dispatch over its own single-connection service, while Poller runs a thread
 * that repeatedly waits for its session's events and hands each stamp to a handler. Keys and fixed
 * values are created once and shared through W().
 */
#include "EventClients.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/io/MemoryChannel.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>

#include "BenchSupport.h"

using namespace kqfoundation;

namespace ostrel_bench {

namespace {

// Each literal lookup takes a process-wide lock; with hundreds of pollers the
// driver would measure that lock more than the agent. Looked up once.
struct Words {
    data::IKQString* type = KQSTR("type");
    data::IKQString* scope = KQSTR("scope");
    data::IKQString* appid = KQSTR("appid");
    data::IKQString* data = KQSTR("data");
    data::IKQString* sessionid = KQSTR("sessionid");
    data::IKQString* event = KQSTR("event");
    data::IKQString* status = KQSTR("status");
    data::IKQString* serviceId = KQSTR("kta.serviceId");
    data::IKQString* serviceName = KQSTR("bench.ext");
    data::IKQString* eventType = KQSTR("bench.event");
    data::IKQString* appName = KQSTR("bench.host");
    data::IKQString* dispatchCall = KQSTR("merx.dispatchevent");
    data::IKQString* waitCall = KQSTR("merx.waitforevent");
};

const Words& W()
{
    // A function-local static is built once, thread-safely, on first use, so pollers on many
    // threads share one set.
    static const Words words;
    return words;
}

data::IKQString* Text(const std::string& text)
{
    return data::IKQString::UTF8String(text.c_str());
}

data::IKQMap* CreateEvent(const std::string& session, const EventStamp& stamp)
{
    char payload[64];
    // The worst case is 11 + 20 + 20 digits, two spaces and a NUL, 54 bytes, so 64 bytes never
    // truncate; dispatcher 3, sequence 17 and sent 900 give "3 17 900".
    std::snprintf(payload, sizeof payload, "%d %" PRIu64 " %" PRId64, stamp.dispatcher, stamp.sequence, stamp.sentNs);
    // The shape DispatchEvent of the client library sends.
    data::IKQMutableMap* event = data::IKQMutableMap::Create(6);
    event->Set(W().type, W().eventType);
    event->Set(W().scope, data::IKQNumber::Zero());
    event->Set(W().appid, W().appName);
    event->Set(W().data, Text(payload));
    event->Set(W().sessionid, Text(session));
    return event;
}

}

bool ParseStamp(data::IKQMap* event, EventStamp& stamp)
{
    auto* data = dynamic_cast<data::IKQString*>(event->Get(W().data));
    if (!data)
        return false;
    const char* text = data->UTF8String();
    char* end = nullptr;
    long dispatcher = std::strtol(text, &end, 10);
    // Each of the first two numbers must be followed by exactly one space and the last by the end
    // of the string, so trailing text or a missing field makes the event foreign.
    if (end == text || *end != ' ')
        return false;
    text = end + 1;
    unsigned long long sequence = std::strtoull(text, &end, 10);
    if (end == text || *end != ' ')
        return false;
    text = end + 1;
    long long sent = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0')
        return false;
    stamp.dispatcher = static_cast<int>(dispatcher);
    stamp.sequence = sequence;
    stamp.sentNs = sent;
    return true;
}

data::IKQMap* CreateDispatchParameters(const std::string& session, const EventStamp& stamp)
{
    // AdoptRef takes over the owned event, so this function's reference to it ends with this
    // scope.
    Ref<data::IKQMap> event = AdoptRef(CreateEvent(session, stamp));
    data::IKQMutableMap* params = data::IKQMutableMap::Create(2);
    params->Set(W().serviceId, W().serviceName);
    params->Set(W().event, event);
    return params;
}

data::IKQMap* CreateWaitResults(const std::string& session, const EventStamp& stamp)
{
    Ref<data::IKQMap> event = AdoptRef(CreateEvent(session, stamp));
    data::IKQMutableList* events = data::IKQMutableList::List(1);
    events->Add(event);
    data::IKQMutableMap* results = data::IKQMutableMap::Create(2);
    results->Set(W().status, data::IKQNumber::Zero());
    results->Set(W().event, events);
    return results;
}

std::size_t SerializedSize(IKQType* value)
{
    base::AutoReleasePoolScope pool;
    io::MemoryChannel* out = io::MemoryChannel::Channel();
    io::IKQSerializer::ZV4Serializer(io::MemoryChannel::Channel(), out)->Serialize(value)->Flush();
    return out->Size();
}

namespace {

data::IKQList* Message(IKQType* head, data::IKQMap* payload)
{
    data::IKQMutableList* message = data::IKQMutableList::List(2);
    message->Add(head);
    message->Add(payload);
    return message;
}

}

DispatchBytes MeasureDispatchBytes(const std::string& session)
{
    base::AutoReleasePoolScope pool;
    // Serialized sizes depend on how many digits the stamp has, so sentNs takes a real clock
    // reading rather than a small constant.
    EventStamp stamp { 0, 123456, NowNs() };
    Ref<data::IKQMap> params = AdoptRef(CreateDispatchParameters(session, stamp));
    Ref<data::IKQMap> waited = AdoptRef(CreateWaitResults(session, stamp));
    data::IKQMutableMap* status = data::IKQMutableMap::Map(1);
    status->Set(W().status, data::IKQNumber::Zero());
    DispatchBytes bytes;
    bytes.params = SerializedSize(params);
    // A request's head is the call name, while responses carry the number zero as their head.
    bytes.request = SerializedSize(Message(W().dispatchCall, params));
    bytes.delivery = SerializedSize(Message(data::IKQNumber::Zero(), waited));
    bytes.answer = SerializedSize(Message(data::IKQNumber::Zero(), status));
    return bytes;
}

ncomm::INCService* AgentService(const std::string& pipe, int connections)
{
    return ncomm::INCService::Service(ncomm::INCChannelFactory::PipeFactory(Text(pipe)), connections, 0);
}

bool WaitUntilServing(const std::string& pipe, double seconds)
{
    int64_t deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
    // Each attempt builds, pings and disposes a fresh one-connection service; a library exception,
    // such as one raised while nothing listens yet, is retried 20 ms later.
    while (NowNs() < deadline) {
        try {
            base::AutoReleasePoolScope pool;
            Ref<ncomm::INCService> probe(AgentService(pipe, 1));
            probe->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
            probe->Dispose(false);
            return true;
        } catch (const base::IKQException&) {
            SleepNs(20000000);
        }
    }
    return false;
}

Dispatcher::Dispatcher(const std::string& pipe, const std::string& session)
    : m_session(session)
{
    base::AutoReleasePoolScope pool;
    m_service = AgentService(pipe, 1);
}

bool Dispatcher::Dispatch(const EventStamp& stamp)
{
    try {
        // Per call what DispatchEvent does: a pool, a request, its parameters.
        base::AutoReleasePoolScope pool;
        ncomm::INCRequest* request = ncomm::INCRequest::Request(W().dispatchCall);
        Ref<data::IKQMap> params = AdoptRef(CreateDispatchParameters(m_session, stamp));
        // The parameters are copied entry by entry into the request's own parameter map.
        for (auto* it = params->EntryIterator(); it->HasNext();) {
            auto pair = it->Next();
            request->Params()->Set(pair.key, pair.value);
        }
        m_service->Execute(request);
        return true;
    } catch (const base::IKQException&) {
        ++m_failures;
        return false;
    }
}

Poller::Poller(const std::string& pipe, const std::string& session, Handler handler)
    : m_handler(std::move(handler))
{
    base::AutoReleasePoolScope pool;
    m_session = Text(session);
    m_service = AgentService(pipe, 1);
    // The thread starts last, after m_session and m_service are set, because Run uses both at
    // once.
    m_thread = std::thread([this] { Run(); });
}

Poller::~Poller()
{
    Stop();
}

void Poller::Stop()
{
    if (!m_thread.joinable())
        return;
    // m_stop is set before the service is disposed, so the exception thrown by the aborted wait
    // ends Run instead of counting as a failure and retrying.
    m_stop = true;
    {
        base::AutoReleasePoolScope pool;
        m_service->Dispose(true);
    }
    m_thread.join();
}

void Poller::Run()
{
    while (!m_stop) {
        try {
            base::AutoReleasePoolScope pool;
            ncomm::INCRequest* request = ncomm::INCRequest::Request(W().waitCall);
            request->Params()->Set(W().serviceId, W().serviceName);
            request->Params()->Set(W().sessionid, m_session);
            data::IKQMap* results = m_service->Execute(request)->Results();
            // One receive time, taken as the response returns, is shared by every event in it.
            int64_t received = NowNs();
            // Counted for every response, including one that carries no events.
            ++m_responses;
            auto* events = dynamic_cast<data::IKQList*>(results->Get(W().event));
            for (int32_t i = 0; events && i < events->Count(); ++i) {
                EventStamp stamp;
                auto* event = dynamic_cast<data::IKQMap*>(events->Get(i));
                if (event && ParseStamp(event, stamp))
                    m_handler(stamp, received);
                else
                    ++m_foreign;
            }
        } catch (const base::IKQException&) {
            // After a failure the loop pauses 10 ms before waiting again, unless a stop was
            // requested.
            if (m_stop)
                break;
            ++m_failures;
            SleepNs(10000000);
        }
    }
}

}
