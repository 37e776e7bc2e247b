// Event exchange through the real agent program, started in a temporary
// tree of its own and ended by its pid, each figure beside its physical
// floor in the same run:
//
//   latency     paced dispatch -> delivery to 1 and to 4 waiting pollers
//               ("merx.dispatchevent" to "merx.waitforevent", until the last
//               poller has it): median and 99th percentile, and the dispatch
//               round trip; floor: a relay process over raw sockets moving
//               the same bytes the same way to as many receivers.
//   throughput  one dispatcher sending back to back to 4 pollers: events
//               delivered per second; floor: the relay fanning out to 4.
//   load        200 pollers and 4 dispatchers exchanging numbered events:
//               none may be lost, each queue must keep every dispatcher's
//               order; delivery latency percentiles and the agent's peak
//               resident set. The 1000-session case:
//               --only load --pollers 1000 --dispatchers 4 --events 4000. 20,000 events by default (4 million deliveries, well
//               under a minute together with the rest); --full sends 50,000.
//
// Usage: ostrel_agent_bench [--only latency|throughput|load] [--full]
//        [--samples N] [--throughput-events N] [--pollers N] [--dispatchers N]
//        [--events N] [--deadline SECONDS]
// OSTREL_BENCH_AGENT names another agent program to measure (a build from
// before a change, taking turns with this one).
// The exit status is 1 when an event was lost or reordered, or a phase failed.

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kqfoundation/kqfoundation.h>

#include "AgentTree.h"
#include "BenchSupport.h"
#include "EventClients.h"
#include "EventExchange.h"
#include "RawRelay.h"

#ifndef OSTREL_AGENT_PROGRAM
#error "OSTREL_AGENT_PROGRAM names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the agent's default configuration"
#endif

using namespace ostrel_bench;
using namespace kqfoundation;

namespace {

struct Options {
    std::string only;
    int samples = 1000;
    int throughputEvents = 10000;
    int pollers = 200;
    int dispatchers = 4;
    int events = 20000;
    double deadlineSeconds = 120;
};

// The load case at full size: 10 million deliveries to 200 pollers.
constexpr int kFullLoadEvents = 50000;
// Gap between latency samples, so that the poller is back waiting in the agent.
constexpr int64_t kSampleGapNs = 1000000;
// Throughput blocks, agent and floor taking turns.
constexpr int kThroughputRounds = 4;

RelaySizes RelayFor(const DispatchBytes& bytes)
{
    return { bytes.request, bytes.delivery, bytes.answer };
}

// Receipts by sequence number, with a wait for a given one.
class Receipts {
public:
    explicit Receipts(std::size_t count) : m_times(count, -1) { }
    void Note(uint64_t sequence, int64_t receivedNs)
    {
        std::lock_guard guard(m_lock);
        if (sequence < m_times.size() && m_times[sequence] < 0)
            m_times[sequence] = receivedNs;
        m_changed.notify_all();
    }
    // The receipt time, or -1 when it did not come in time.
    int64_t WaitFor(uint64_t sequence, double seconds)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_times[sequence] >= 0; });
        return m_times[sequence];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int64_t> m_times;
};

struct LatencyFigures {
    Summary delivery;
    Summary roundTrip;
    long lost = 0;
    long disorder = 0;
};

// The receipts of several listeners: a message counts as delivered once
// the last of them has it.
class AllReceipts {
public:
    AllReceipts(int listeners, std::size_t count)
    {
        for (int i = 0; i < listeners; ++i)
            m_each.push_back(std::make_unique<Receipts>(count));
    }
    Receipts& Of(int listener) { return *m_each[static_cast<std::size_t>(listener)]; }
    int64_t WaitFor(uint64_t sequence, double seconds)
    {
        int64_t last = -1;
        for (auto& receipts : m_each) {
            int64_t received = receipts->WaitFor(sequence, seconds);
            if (received < 0)
                return -1;
            last = std::max(last, received);
        }
        return last;
    }

private:
    std::vector<std::unique_ptr<Receipts>> m_each;
};

// Paced events to `listeners` waiting pollers, delivered when the last has
// it. Agent and floor samples take turns, so that load from elsewhere on the
// machine falls on both alike.
std::pair<LatencyFigures, LatencyFigures> MeasureLatency(const std::string& pipe, const std::string& relaySocket,
    const RelaySizes& sizes, int samples, int listeners)
{
    LatencyFigures agent;
    LatencyFigures floor;
    // The agent's side: the pollers waiting, one dispatcher.
    AllReceipts agentReceipts(listeners, static_cast<std::size_t>(samples));
    std::vector<std::unique_ptr<Ledger>> ledgers;
    std::vector<std::unique_ptr<Poller>> pollers;
    for (int i = 0; i < listeners; ++i) {
        ledgers.push_back(std::make_unique<Ledger>(1, samples));
        Ledger* ledger = ledgers.back().get();
        Receipts* receipts = &agentReceipts.Of(i);
        pollers.push_back(std::make_unique<Poller>(pipe, "bench-latency-poller-" + std::to_string(i),
            [ledger, receipts](const EventStamp& stamp, int64_t received) {
                ledger->Note(stamp);
                if (stamp.dispatcher == 0)
                    receipts->Note(stamp.sequence, received);
            }));
    }
    Dispatcher dispatcher(pipe, "bench-latency-dispatcher");
    if (!WarmUp(dispatcher, ledgers)) {
        agent.lost = samples;
        return { agent, floor };
    }
    // The floor's side: the relay process, a receiving thread per listener, a sender.
    Child relay = StartRelay(relaySocket, listeners, sizes);
    AllReceipts floorReceipts(listeners, static_cast<std::size_t>(samples));
    std::vector<std::thread> receiving;
    for (int i = 0; i < listeners; ++i) {
        receiving.emplace_back([&, i] {
            RelayReceiver receiver(relaySocket, sizes);
            RelayMessage message;
            while (receiver.Receive(message)) {
                int64_t received = NowNs();
                floorReceipts.Of(i).Note(message.sequence, received);
            }
        });
    }
    {
        RelaySender sender(relaySocket, sizes);
        std::vector<int64_t> agentDeliveries, agentTrips, floorDeliveries, floorTrips;
        for (int i = 0; i < samples; ++i) {
            auto sequence = static_cast<uint64_t>(i);
            SampleFloor(sender, floorReceipts, sequence, kSampleGapNs, floorTrips, floorDeliveries, floor.lost);

            SleepNs(kSampleGapNs);
            int64_t sent = NowNs();
            if (!dispatcher.Dispatch({ 0, sequence, sent }))
                continue;
            agentTrips.push_back(NowNs() - sent);
            int64_t received = agentReceipts.WaitFor(sequence, 5);
            if (received < 0)
                ++agent.lost;
            else
                agentDeliveries.push_back(received - sent);
        }
        agent.delivery = Summarize(agentDeliveries);
        agent.roundTrip = Summarize(agentTrips);
        agent.lost += dispatcher.Failures();
        for (const auto& ledger : ledgers)
            agent.disorder += ledger->Disorder();
        floor.delivery = Summarize(floorDeliveries);
        floor.roundTrip = Summarize(floorTrips);
    }
    // The sender hung up: the relay ends and the receivers see the end.
    for (std::thread& thread : receiving)
        thread.join();
    relay.WaitForExit(5);
    for (auto& poller : pollers)
        poller->Stop();
    return { agent, floor };
}

// One dispatcher sending back to back to `receivers` pollers, against the
// relay fanning out to as many receivers: in `rounds` blocks that take turns.
std::pair<FlowFigures, FlowFigures> MeasureThroughput(const std::string& pipe, pid_t agentPid,
    const std::string& relaySocket, const RelaySizes& sizes, int receivers, long events, int rounds)
{
    FlowFigures agent;
    FlowFigures floor;
    for (FlowFigures* figures : { &agent, &floor }) {
        figures->pollers = receivers;
        figures->dispatchers = 1;
        figures->events = events;
        figures->expected = events * receivers;
    }
    long dispatched = 0;
    std::vector<std::unique_ptr<Ledger>> ledgers;
    std::vector<std::unique_ptr<Poller>> polling;
    for (int i = 0; i < receivers; ++i) {
        ledgers.push_back(std::make_unique<Ledger>(1, static_cast<uint64_t>(events)));
        Ledger* ledger = ledgers.back().get();
        polling.push_back(std::make_unique<Poller>(pipe, "bench-throughput-" + std::to_string(i),
            [ledger](const EventStamp& stamp, int64_t) { ledger->Note(stamp); }));
    }
    Dispatcher dispatcher(pipe, "bench-throughput-dispatcher");
    if (!WarmUp(dispatcher, ledgers)) {
        std::fprintf(stderr, "not every poller's queue came into being\n");
        return { agent, floor };
    }
    Child relay = StartRelay(relaySocket, receivers, sizes);
    std::atomic<long> relayed { 0 };
    std::atomic<long> relayDisorder { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < receivers; ++i) {
        threads.emplace_back([&] {
            RelayReceiver receiver(relaySocket, sizes);
            RelayMessage message;
            uint64_t next = 0;
            while (receiver.Receive(message)) {
                if (message.sequence != next++)
                    ++relayDisorder;
                ++relayed;
            }
        });
    }
    auto agentDelivered = [&] {
        long total = 0;
        for (const auto& ledger : ledgers)
            total += ledger->Received();
        return total;
    };
    double cpuBefore = CpuSeconds(agentPid);
    {
        RelaySender sender(relaySocket, sizes);
        long sent = 0;
        for (int round = 0; round < rounds; ++round) {
            long until = events * (round + 1) / rounds;
            int64_t start = NowNs();
            for (long seq = sent; seq < until; ++seq)
                sender.RoundTrip({ static_cast<uint64_t>(seq), NowNs() });
            floor.completed = WaitUntil([&] { return relayed.load() >= until * receivers; }, 30);
            floor.seconds += static_cast<double>(NowNs() - start) / 1e9;

            start = NowNs();
            for (long seq = sent; seq < until; ++seq, ++dispatched)
                dispatcher.Dispatch({ 0, static_cast<uint64_t>(seq), NowNs() });
            agent.completed = WaitUntil([&] { return agentDelivered() >= until * receivers; }, 30);
            agent.seconds += static_cast<double>(NowNs() - start) / 1e9;
            sent = until;
            if (!agent.completed || !floor.completed)
                break;
        }
    }
    agent.agentCpuSeconds = cpuBefore >= 0 ? CpuSeconds(agentPid) - cpuBefore : -1;
    agent.agentPeakRssKiB = PeakRssKiB(agentPid);
    for (std::thread& thread : threads)
        thread.join();
    relay.WaitForExit(5);
    for (auto& poller : polling)
        poller->Stop();
    for (std::size_t i = 0; i < ledgers.size(); ++i) {
        agent.delivered += ledgers[i]->Received();
        agent.disorder += ledgers[i]->Disorder() + ledgers[i]->Strays();
        agent.missing += ledgers[i]->Missing();
        agent.failures += polling[i]->Failures();
        agent.responses += polling[i]->Responses();
    }
    agent.failures += dispatcher.Failures();
    agent.dispatched = dispatched;
    floor.dispatched = floor.events;
    floor.delivered = relayed;
    floor.disorder = relayDisorder;
    floor.missing = floor.expected - floor.delivered;
    return { agent, floor };
}

void PrintLatency(const LatencyFigures& agent, const LatencyFigures& floor, int listeners)
{
    std::printf("\nPaced dispatch -> delivery to %d waiting poller%s (the last of them; %zu samples; microseconds)\n",
        listeners, listeners == 1 ? "" : "s", agent.delivery.count);
    std::printf("%-34s %10s %10s %10s %10s\n", "", "median", "p99", "mean", "lost");
    auto row = [](const char* name, const Summary& summary, long lost) {
        std::printf("%-34s %10.1f %10.1f %10.1f %10ld\n", name, summary.medianUs, summary.p99Us, summary.meanUs, lost);
    };
    row("agent: delivery latency", agent.delivery, agent.lost);
    row("raw-socket relay floor", floor.delivery, floor.lost);
    if (floor.delivery.medianUs > 0)
        std::printf("%-34s %9.2fx %9.2fx\n", "ratio agent/floor", agent.delivery.medianUs / floor.delivery.medianUs,
            agent.delivery.p99Us / floor.delivery.p99Us);
    row("agent: dispatch round trip", agent.roundTrip, 0);
    row("raw-socket relay floor", floor.roundTrip, 0);
    if (floor.roundTrip.medianUs > 0)
        std::printf("%-34s %9.2fx %9.2fx\n", "ratio agent/floor", agent.roundTrip.medianUs / floor.roundTrip.medianUs,
            agent.roundTrip.p99Us / floor.roundTrip.p99Us);
    if (agent.disorder)
        std::printf("agent: %ld events out of order\n", agent.disorder);
}

void PrintFlow(const char* title, const FlowFigures& agent, const FlowFigures* floor)
{
    std::printf("\n%s: %d pollers, %d dispatcher(s), %ld events dispatched, %ld deliveries expected\n", title, agent.pollers,
        agent.dispatchers, agent.events, agent.expected);
    std::printf("%-28s %10s %14s %14s %9s %9s %9s\n", "", "seconds", "delivered/s", "dispatched/s", "missing", "disorder",
        "failures");
    auto row = [](const char* name, const FlowFigures& figures) {
        std::printf("%-28s %10.3f %14.0f %14.0f %9ld %9ld %9ld\n", name, figures.seconds, figures.DeliveredPerSecond(),
            figures.DispatchedPerSecond(), figures.missing, figures.disorder, figures.failures);
    };
    row("agent", agent);
    if (floor) {
        row("raw-socket relay floor", *floor);
        if (agent.DeliveredPerSecond() > 0)
            std::printf("%-28s %10s %13.2fx %13.2fx   (floor rate / agent rate)\n", "ratio", "",
                floor->DeliveredPerSecond() / agent.DeliveredPerSecond(),
                floor->DispatchedPerSecond() / agent.DispatchedPerSecond());
    }
    if (agent.responses > 0)
        std::printf("agent: %.1f events per poll response on average\n",
            static_cast<double>(agent.delivered) / static_cast<double>(agent.responses));
    if (agent.agentCpuSeconds >= 0)
        std::printf("agent: %.2f s CPU during the phase, peak resident set %ld KiB\n", agent.agentCpuSeconds,
            agent.agentPeakRssKiB);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::printf("usage: %s [--only latency|throughput|load] [--full] [--samples N] [--throughput-events N]\n"
                        "       [--pollers N] [--dispatchers N] [--events N] [--deadline SECONDS]\n",
                argv[0]);
            std::exit(0);
        }
        if (name == "--full") {
            options.events = kFullLoadEvents;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", name.c_str());
            std::exit(2);
        }
        std::string value = argv[++i];
        if (name == "--only")
            options.only = value;
        else if (name == "--samples")
            options.samples = std::stoi(value);
        else if (name == "--throughput-events")
            options.throughputEvents = std::stoi(value);
        else if (name == "--pollers")
            options.pollers = std::stoi(value);
        else if (name == "--dispatchers")
            options.dispatchers = std::stoi(value);
        else if (name == "--events")
            options.events = std::stoi(value);
        else if (name == "--deadline")
            options.deadlineSeconds = std::stod(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    if (options.samples <= 0 || options.throughputEvents <= 0 || options.pollers <= 0 || options.dispatchers <= 0
        || options.events < options.dispatchers) {
        std::fprintf(stderr, "counts must be positive (and events at least one per dispatcher)\n");
        std::exit(2);
    }
    return options;
}

int Run(const Options& options)
{
    base::AutoReleasePoolScope pool;
    util::IKQLog::StdErrLog()->SetLogLevel(util::IKQLog::ERROR);
    // A session id as the client library makes them: "<pid>.<seconds>".
    DispatchBytes bytes = MeasureDispatchBytes("4242.1767225600");
    // Another build of the agent, for before-and-after rounds with the same clients.
    const char* program = std::getenv("OSTREL_BENCH_AGENT");
    AgentTree tree("agent_bench_", program && *program ? program : OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
    // The idle check must not end the agent between phases.
    Child agent = tree.StartAgent({ { "OSTREL_IDLE_CHECK_SECONDS", "600" } });
    if (!WaitUntilServing(tree.CtrlPipe(), 20)) {
        std::fprintf(stderr, "the agent did not come up (log: %s)\n", tree.LogFile().c_str());
        return 1;
    }
    if (tree.AgentPid() != agent.Pid())
        std::fprintf(stderr, "warning: lock file names pid %d, started %d\n", tree.AgentPid(), agent.Pid());
    std::printf("agent pid %d in %s\n", agent.Pid(), tree.File("").c_str());
    std::printf("messages: dispatch %zu bytes (parameters %zu), delivery of one event %zu bytes, dispatch answer %zu bytes\n",
        bytes.request, bytes.params, bytes.delivery, bytes.answer);

    bool ok = true;
    auto wanted = [&](const char* phase) { return options.only.empty() || options.only == phase; };
    if (wanted("latency")) {
        for (int listeners : { 1, 4 }) {
            auto [measured, floor] = MeasureLatency(tree.CtrlPipe(), tree.File("relay-latency-" + std::to_string(listeners)),
                RelayFor(bytes), options.samples, listeners);
            PrintLatency(measured, floor, listeners);
            ok = ok && measured.lost == 0 && measured.disorder == 0;
        }
    }
    if (wanted("throughput")) {
        auto [measured, floor] = MeasureThroughput(tree.CtrlPipe(), agent.Pid(), tree.File("relay-flow"), RelayFor(bytes), 4,
            options.throughputEvents, kThroughputRounds);
        PrintFlow("Throughput", measured, &floor);
        ok = ok && measured.Clean();
    }
    if (wanted("load")) {
        long perDispatcher = options.events / options.dispatchers;
        FlowFigures measured = ExchangeEvents(tree.CtrlPipe(), agent.Pid(), options.pollers, options.dispatchers, perDispatcher,
            options.deadlineSeconds);
        PrintFlow("Load", measured, nullptr);
        const char* verdict = measured.Clean()  ? "every event delivered, every queue in order"
            : measured.disorder > 0              ? "FAILED: events out of order"
            : measured.dispatched < measured.events ? "INCOMPLETE: the deadline passed while dispatching"
                                                 : "FAILED: events not delivered by the deadline";
        std::printf("load: %s (%ld of %ld deliveries, %ld not delivered, %ld out of order)\n", verdict,
            measured.delivered, measured.expected, measured.missing, measured.disorder);
        std::printf("load: delivery latency (dispatch sent -> poll answer received) median <= %.0f us, p99 <= %.0f us,"
                    " max <= %.0f us; lost %ld, order violations %ld, agent peak resident set %ld KiB\n",
            measured.latencyP50Us, measured.latencyP99Us, measured.latencyMaxUs, measured.missing, measured.disorder,
            measured.agentPeakRssKiB);
        ok = ok && measured.Clean();
    }
    if (!ProcessAlive(agent.Pid())) {
        std::fprintf(stderr, "the agent ended during the run (log: %s)\n", tree.LogFile().c_str());
        ok = false;
    }
    agent.Stop();
    return ok ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kRelayMode) == 0)
        return RunRelay(argc, argv);
    // Our lines and the libraries' notes on stderr appear in the order made.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Run(Parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "agent bench: %s\n", error.what());
    } catch (base::IKQException& error) {
        error.Log(util::IKQLog::ERROR);
    }
    return 1;
}
