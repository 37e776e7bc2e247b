#pragma once
// Pollers and dispatchers exchanging numbered events through an agent, with
// the books kept per poller: every dispatcher's events must arrive complete
// and in the order sent. Shared by the agent benchmark and its load test.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EventClients.h"

namespace ostrel_bench {

// The dispatcher number of warm-up events: sent until every poller's queue
// exists (a queue is made by its session's first poll), then ignored.
inline constexpr int kWarmUpDispatcher = 99;

// Delivery times (dispatch sent -> response received) in log-spaced
// buckets, 16 per doubling (within 6.25%), from 1 microsecond up.
class LatencyHistogram {
public:
    LatencyHistogram();
    void Add(int64_t nanoseconds);
    void Merge(const LatencyHistogram& other);
    uint64_t Count() const { return m_count; }
    // The upper edge of the bucket holding the given fraction of samples, in
    // microseconds; 0 without samples.
    double QuantileUs(double fraction) const;

private:
    std::vector<uint64_t> m_buckets;
    uint64_t m_count = 0;
};

// What one poller received; Note runs on the poller's thread only.
class Ledger {
public:
    Ledger(int dispatchers, uint64_t perDispatcher);

    void Note(const EventStamp& stamp);
    // Also counts the delivery time of an event of the run (not read until
    // the poller has stopped).
    void Note(const EventStamp& stamp, int64_t receivedNs);
    const LatencyHistogram& Latency() const { return m_latency; }
    bool Warm() const { return m_warm; }
    bool Complete() const { return m_complete; }
    long Received() const { return m_received; }
    // Events that came out of their dispatcher's order (or twice).
    long Disorder() const { return m_disorder; }
    // Events from no dispatcher of the run.
    long Strays() const { return m_strays; }
    // Events of the run that never came.
    long Missing() const;

private:
    std::vector<uint64_t> m_next;
    uint64_t m_perDispatcher;
    std::atomic<bool> m_warm { false };
    std::atomic<bool> m_complete { false };
    std::atomic<long> m_received { 0 };
    std::atomic<long> m_disorder { 0 };
    std::atomic<long> m_strays { 0 };
    LatencyHistogram m_latency;
};

// Dispatches warm-up events until every ledger has seen one (bounded).
bool WarmUp(Dispatcher& dispatcher, const std::vector<std::unique_ptr<Ledger>>& ledgers, double seconds = 30);

struct FlowFigures {
    int pollers = 0;
    int dispatchers = 0;
    long events = 0;     // to dispatch
    long dispatched = 0; // fewer when the deadline cut the run short
    long expected = 0;   // deliveries: every event to every poller
    long delivered = 0;
    long missing = 0;
    long disorder = 0;
    long failures = 0;  // failed calls
    long responses = 0; // poll responses that carried events or not
    double seconds = 0;
    bool completed = false;
    double agentCpuSeconds = -1;
    long agentPeakRssKiB = -1;
    // Delivery times of the run's events, all pollers together.
    double latencyP50Us = 0;
    double latencyP99Us = 0;
    double latencyMaxUs = 0;

    double DeliveredPerSecond() const { return seconds > 0 ? static_cast<double>(delivered) / seconds : 0; }
    double DispatchedPerSecond() const { return seconds > 0 ? static_cast<double>(dispatched) / seconds : 0; }
    // Every event was dispatched and arrived everywhere, once, in order.
    bool Clean() const { return completed && missing == 0 && disorder == 0 && delivered == expected; }
};

// `pollers` sessions polling while `dispatchers` threads each send
// `perDispatcher` events back to back; timed from the first dispatch to the
// last delivery, given up after `deadline` seconds. `agent` (when > 0) is
// the agent's pid, for its CPU time and peak memory.
FlowFigures ExchangeEvents(const std::string& pipe, pid_t agent, int pollers, int dispatchers, long perDispatcher,
    double deadline);

}
