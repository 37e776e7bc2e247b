#pragma once
// The two sides of event exchange through the agent, spoken over the
// messaging client as the client library does: a dispatcher sends
// "merx.dispatchevent", a poller keeps "merx.waitforevent" open for its
// session on a thread of its own.
//
// Every event's "data" carries "<dispatcher> <sequence> <sent ns>", so that
// receivers can check order and completeness and measure latency.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ncomm/INCService.h>

namespace ostrel_bench {

struct EventStamp {
    int dispatcher = 0;
    uint64_t sequence = 0;
    int64_t sentNs = 0;
};

// The parameters of one dispatch, as the client library builds them (owned).
kqfoundation::data::IKQMap* CreateDispatchParameters(const std::string& session, const EventStamp& stamp);
// A wait response delivering one such event (owned): for sizing the floor.
kqfoundation::data::IKQMap* CreateWaitResults(const std::string& session, const EventStamp& stamp);
std::size_t SerializedSize(kqfoundation::IKQType* value);
// Reads the stamp from a delivered event's "data"; false for other events.
bool ParseStamp(kqfoundation::data::IKQMap* event, EventStamp& stamp);

// Bytes on the wire of one dispatch and one delivery, for the floors.
struct DispatchBytes {
    std::size_t params = 0;   // the parameter map
    std::size_t request = 0;  // the dispatch call
    std::size_t delivery = 0; // a wait response carrying one event
    std::size_t answer = 0;   // the dispatch's response
};
DispatchBytes MeasureDispatchBytes(const std::string& session);

// Connections to the agent's control pipe; `connections` at most.
kqfoundation::ncomm::INCService* AgentService(const std::string& pipe, int connections);
// True once the agent answers a ping (bounded by `seconds`).
bool WaitUntilServing(const std::string& pipe, double seconds);

class Dispatcher {
public:
    Dispatcher(const std::string& pipe, const std::string& session);
    // One dispatch round trip; false (and Failures() counts it) when it failed.
    bool Dispatch(const EventStamp& stamp);
    long Failures() const { return m_failures; }

private:
    std::string m_session;
    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_service;
    long m_failures = 0;
};

class Poller {
public:
    // Called on the poller's thread for every event, in the order received,
    // with the time its response arrived.
    using Handler = std::function<void(const EventStamp& stamp, int64_t receivedNs)>;

    Poller(const std::string& pipe, const std::string& session, Handler handler);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Ends the loop: a poll waiting in the agent is aborted.
    void Stop();
    long Failures() const { return m_failures.load(); }
    long Responses() const { return m_responses.load(); }
    // Events whose data was not ours (none expected).
    long Foreign() const { return m_foreign.load(); }

private:
    void Run();

    kqfoundation::Ref<kqfoundation::data::IKQString> m_session;
    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_service;
    Handler m_handler;
    std::atomic<bool> m_stop { false };
    std::atomic<long> m_failures { 0 };
    std::atomic<long> m_responses { 0 };
    std::atomic<long> m_foreign { 0 };
    std::thread m_thread;
};

}
