/*
 * Runs a timed event exchange through the agent and scores it. Each poller feeds its own Ledger
 * through a callback. Warm-up events are dispatched until every ledger has seen one. Then one
 * thread per dispatcher sends numbered, time-stamped events until its quota runs out or the
 * deadline passes. After the threads join, the function waits out the rest of the deadline for
 * every ledger to complete. It stops the pollers and only then reads the ledgers, summing their
 * counts and merging their latency histograms.
 */
#include "EventExchange.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "BenchSupport.h"

namespace ostrel_bench {

namespace {

// Sub-buckets per power of two; 40 doublings give 640 buckets in all.
constexpr int kSubBuckets = 16;
constexpr int kDoublings = 40;

// Example: 100 µs has its top bit at 6, sub = (100 >> 2) & 15 = 9, index = 3 * 16 + 9 = 57. Values
// 0 to 15 map one to one, and 16 lands on index 16, so the two ranges join without a gap.
int BucketOf(uint64_t microseconds)
{
    if (microseconds < kSubBuckets)
        return static_cast<int>(microseconds);
    // Only reached with microseconds >= 16, so the argument is non-zero and exponent - 4 is never
    // negative.
    int exponent = 63 - __builtin_clzll(microseconds);
    int sub = static_cast<int>((microseconds >> (exponent - 4)) & (kSubBuckets - 1));
    int index = (exponent - 3) * kSubBuckets + sub;
    // Very large values all fall into the last bucket.
    return std::min(index, kDoublings * kSubBuckets - 1);
}

// Inverse of BucketOf, giving the exclusive upper edge: index 57 gives exponent 6, sub 9, (16 + 9
// + 1) << 2 = 104, so 100 µs reports as 104.
double UpperEdgeUs(int index)
{
    if (index < kSubBuckets)
        return index + 1;
    int exponent = index / kSubBuckets + 3;
    int sub = index % kSubBuckets;
    return static_cast<double>((static_cast<uint64_t>(kSubBuckets + sub + 1)) << (exponent - 4));
}

}

LatencyHistogram::LatencyHistogram()
    : m_buckets(kDoublings * kSubBuckets, 0)
{
}

void LatencyHistogram::Add(int64_t nanoseconds)
{
    // Non-positive durations count as 0 µs; the division truncates, so 1999 ns goes into the 1 µs
    // bucket.
    uint64_t microseconds = nanoseconds > 0 ? static_cast<uint64_t>(nanoseconds) / 1000 : 0;
    ++m_buckets[static_cast<std::size_t>(BucketOf(microseconds))];
    ++m_count;
}

// Both histograms always hold 640 buckets, because only the constructor sizes them.
void LatencyHistogram::Merge(const LatencyHistogram& other)
{
    for (std::size_t i = 0; i < m_buckets.size(); ++i)
        m_buckets[i] += other.m_buckets[i];
    m_count += other.m_count;
}

// wanted is a zero-based rank: with 200 samples, 0.99 gives 198, and 1.0 gives 200, clamped to
// 199, the largest sample. The answer is a bucket's upper edge, so it can run high by up to one
// bucket width.
double LatencyHistogram::QuantileUs(double fraction) const
{
    if (m_count == 0)
        return 0;
    auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(m_count));
    if (wanted >= m_count)
        wanted = m_count - 1;
    uint64_t seen = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        seen += m_buckets[i];
        if (seen > wanted)
            return UpperEdgeUs(static_cast<int>(i));
    }
    return UpperEdgeUs(static_cast<int>(m_buckets.size()) - 1);
}

// One slot per dispatcher holding the next sequence expected from it, starting at 0.
Ledger::Ledger(int dispatchers, uint64_t perDispatcher)
    : m_next(static_cast<std::size_t>(dispatchers), 0)
    , m_perDispatcher(perDispatcher)
{
}

void Ledger::Note(const EventStamp& stamp)
{
    // Warm-up events only mark the ledger warm and count toward nothing else.
    if (stamp.dispatcher == kWarmUpDispatcher) {
        m_warm = true;
        return;
    }
    if (stamp.dispatcher < 0 || stamp.dispatcher >= static_cast<int>(m_next.size())) {
        ++m_strays;
        return;
    }
    uint64_t& next = m_next[static_cast<std::size_t>(stamp.dispatcher)];
    // Both gaps and repeats count as disorder.
    if (stamp.sequence != next)
        ++m_disorder;
    // next only moves forward. If 5 is expected and 7 arrives, next becomes 8; a late 5 counts as
    // disorder again and leaves next at 8.
    if (stamp.sequence >= next)
        next = stamp.sequence + 1;
    ++m_received;
    // Completion rests on the total received across all dispatchers, so duplicates count toward it
    // as well.
    if (static_cast<uint64_t>(m_received.load()) >= m_perDispatcher * m_next.size())
        m_complete = true;
}

void Ledger::Note(const EventStamp& stamp, int64_t receivedNs)
{
    // Latency is recorded only for events of the run, not for warm-up or stray ones.
    if (stamp.dispatcher >= 0 && stamp.dispatcher < static_cast<int>(m_next.size()))
        m_latency.Add(receivedNs - stamp.sentNs);
    Note(stamp);
}

long Ledger::Missing() const
{
    long missing = 0;
    // Per dispatcher, the sequences above the highest seen: perDispatcher 100 with next 97 adds 3.
    // Gaps below the highest are not counted here.
    for (uint64_t next : m_next)
        missing += static_cast<long>(m_perDispatcher - std::min(next, m_perDispatcher));
    return missing;
}

bool WarmUp(Dispatcher& dispatcher, const std::vector<std::unique_ptr<Ledger>>& ledgers, double seconds)
{
    uint64_t sequence = 0;
    // Each check that finds a ledger still cold sends another warm-up event and sleeps 20 ms
    // before WaitUntil checks again.
    return WaitUntil([&] {
        bool warm = std::all_of(ledgers.begin(), ledgers.end(), [](const auto& ledger) { return ledger->Warm(); });
        if (!warm) {
            dispatcher.Dispatch({ kWarmUpDispatcher, sequence++, NowNs() });
            SleepNs(20000000);
        }
        return warm;
    }, seconds);
}

FlowFigures ExchangeEvents(const std::string& pipe, pid_t agent, int pollers, int dispatchers, long perDispatcher,
    double deadline)
{
    FlowFigures figures;
    figures.pollers = pollers;
    figures.dispatchers = dispatchers;
    figures.events = perDispatcher * dispatchers;
    // 4 dispatchers × 1000 events = 4000 events; with 3 pollers, 12000 deliveries are expected.
    figures.expected = figures.events * pollers;
    std::vector<std::unique_ptr<Ledger>> ledgers;
    std::vector<std::unique_ptr<Poller>> polling;
    for (int i = 0; i < pollers; ++i) {
        ledgers.push_back(std::make_unique<Ledger>(dispatchers, static_cast<uint64_t>(perDispatcher)));
        // The callback holds a raw pointer. polling is declared after ledgers, so the pollers are
        // destroyed before the ledgers they write to.
        Ledger* ledger = ledgers.back().get();
        polling.push_back(std::make_unique<Poller>(pipe, "bench-poller-" + std::to_string(i),
            [ledger](const EventStamp& stamp, int64_t received) { ledger->Note(stamp, received); }));
    }
    {
        // Its own scope destroys the warm-up dispatcher before the timed dispatchers connect.
        Dispatcher warmer(pipe, "bench-warm-up");
        if (!WarmUp(warmer, ledgers)) {
            std::fprintf(stderr, "not every poller's queue came into being\n");
            // Returns with completed false and every count still zero.
            return figures;
        }
    }
    std::vector<std::unique_ptr<Dispatcher>> sending;
    for (int d = 0; d < dispatchers; ++d)
        sending.push_back(std::make_unique<Dispatcher>(pipe, "bench-dispatcher-" + std::to_string(d)));
    // -1 marks that there is no agent to measure.
    double cpuBefore = agent > 0 ? CpuSeconds(agent) : -1;
    int64_t start = NowNs();
    auto end = start + static_cast<int64_t>(deadline * 1e9);
    std::atomic<long> dispatched { 0 };
    std::vector<std::thread> threads;
    for (int d = 0; d < dispatchers; ++d) {
        // d is captured by value; sending, end, perDispatcher and dispatched are captured by
        // reference.
        threads.emplace_back([&, d] {
            Dispatcher& dispatcher = *sending[static_cast<std::size_t>(d)];
            for (long seq = 0; seq < perDispatcher && NowNs() < end; ++seq) {
                dispatcher.Dispatch({ d, static_cast<uint64_t>(seq), NowNs() });
                ++dispatched;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    double remaining = static_cast<double>(end - NowNs()) / 1e9;
    // If the deadline cut dispatching short, this short-circuits without waiting. Otherwise it
    // waits only for what remains of the deadline, and 0 once that has passed.
    figures.completed = dispatched == figures.events && WaitUntil([&] {
        return std::all_of(ledgers.begin(), ledgers.end(), [](const auto& ledger) { return ledger->Complete(); });
    }, remaining > 0 ? remaining : 0);
    figures.seconds = static_cast<double>(NowNs() - start) / 1e9;
    figures.dispatched = dispatched;
    if (cpuBefore >= 0) {
        figures.agentCpuSeconds = CpuSeconds(agent) - cpuBefore;
        figures.agentPeakRssKiB = PeakRssKiB(agent);
    }
    // The pollers are stopped before their ledgers' latency is read.
    for (auto& poller : polling)
        poller->Stop();
    for (std::size_t i = 0; i < ledgers.size(); ++i) {
        figures.delivered += ledgers[i]->Received();
        // Strays are reported together with disorder.
        figures.disorder += ledgers[i]->Disorder() + ledgers[i]->Strays();
        figures.missing += ledgers[i]->Missing();
        figures.failures += polling[i]->Failures();
        figures.responses += polling[i]->Responses();
    }
    for (auto& dispatcher : sending)
        figures.failures += dispatcher->Failures();
    LatencyHistogram latency;
    for (const auto& ledger : ledgers)
        latency.Merge(ledger->Latency());
    figures.latencyP50Us = latency.QuantileUs(0.5);
    figures.latencyP99Us = latency.QuantileUs(0.99);
    figures.latencyMaxUs = latency.QuantileUs(1.0);
    return figures;
}

}
