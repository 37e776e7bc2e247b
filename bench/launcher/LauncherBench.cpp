// Event exchange through the client library's C interface against the real
// agent, which the first call starts on demand in a temporary tree of its
// own (ended by the pid in its lock file at the end):
//
//   DispatchEvent round trip, median and 99th percentile;
//   delivery latency from DispatchEvent in this process to the
//   RegisterForEvents callback in another process (a child that registers
//   and reports each receipt time over a pipe);
//
// and, in the same run, the raw-socket floor of both: a relay process moving
// the same bytes from this process to a child process that reports the same
// way. Samples are paced so that the receiving side is waiting each time.
//
// Usage: ostrel_launcher_bench [--samples N]

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/launcher.h>

#include "AgentTree.h"
#include "BenchSupport.h"
#include "EventClients.h"
#include "RawRelay.h"

#ifndef OSTREL_AGENT_PROGRAM
#error "OSTREL_AGENT_PROGRAM names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the agent's default configuration"
#endif

using namespace ostrel_bench;

namespace {

constexpr const char* kReceiverMode = "--receiver";
constexpr const char* kRawReceiverMode = "--raw-receiver";
constexpr const char* kServiceId = "bench.ext";
// Gap between samples, so that the receiver is back waiting.
constexpr int64_t kSampleGapNs = 1000000;
// The dispatcher number of warm-up events (sent until the receiver's queue exists).
constexpr int kWarmUp = 99;

// --- The receiving processes: one line "<dispatcher> <sequence> <received ns>" per event on stdout.

void Report(int dispatcher, uint64_t sequence, int64_t receivedNs)
{
    char line[96];
    int length = std::snprintf(line, sizeof line, "%d %" PRIu64 " %" PRId64 "\n", dispatcher, sequence, receivedNs);
    // One write per line: lines from the library's thread never interleave.
    if (write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length)
        std::_Exit(3);
}

void OnEvent(void*, EventData* event)
{
    int64_t received = NowNs();
    int dispatcher = -1;
    uint64_t sequence = 0;
    long long sent = 0;
    if (event->data && std::sscanf(event->data, "%d %" SCNu64 " %lld", &dispatcher, &sequence, &sent) == 3)
        Report(dispatcher, sequence, received);
    FreeEventData(event);
}

// Registers for events and reports them until the parent closes our input.
int RunReceiver()
{
    StatusData status {};
    if (RegisterForEvents(kServiceId, OnEvent, nullptr, &status) != 1) {
        std::fprintf(stderr, "receiver: RegisterForEvents failed\n");
        return 1;
    }
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    Terminate2();
    return 0;
}

int RunRawReceiver(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    RelaySizes sizes { std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10) };
    try {
        RelayReceiver receiver(argv[2], sizes);
        RelayMessage message;
        while (receiver.Receive(message))
            Report(0, message.sequence, NowNs());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "raw receiver: %s\n", error.what());
        return 1;
    }
}

// --- The measuring process.

// The agent the library started for us; a signal that ends the benchmark
// ends it too (it is no child of ours).
volatile sig_atomic_t g_agentPid = 0;

void EndAgentAndDie(int signal)
{
    if (g_agentPid > 0)
        kill(static_cast<pid_t>(g_agentPid), SIGTERM);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Reads the receiver's lines on a thread of its own.
class ReceiptReader {
public:
    ReceiptReader(int fd, std::size_t samples) : m_fd(fd), m_times(samples, -1), m_thread([this] { Run(); }) { }
    ~ReceiptReader()
    {
        m_thread.join();
        CloseFd(m_fd);
    }
    bool WaitForWarmUp(double seconds)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_warm; });
    }
    int64_t WaitFor(uint64_t sequence, double seconds)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_times[sequence] >= 0; });
        return m_times[sequence];
    }
    long Disorder() const { return m_disorder; }

private:
    void Run()
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                int dispatcher = -1;
                uint64_t sequence = 0;
                long long received = 0;
                if (std::sscanf(pending.c_str(), "%d %" SCNu64 " %lld", &dispatcher, &sequence, &received) != 3)
                    continue;
                std::lock_guard guard(m_lock);
                if (dispatcher == kWarmUp) {
                    m_warm = true;
                } else if (sequence < m_times.size()) {
                    if (sequence != m_next)
                        ++m_disorder;
                    m_next = sequence + 1;
                    m_times[sequence] = received;
                }
                m_changed.notify_all();
            }
        }
    }

    int m_fd;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int64_t> m_times;
    bool m_warm = false;
    uint64_t m_next = 0;
    long m_disorder = 0;
    std::thread m_thread;
};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
};

struct Figures {
    Summary roundTrip;
    Summary delivery;
    long lost = 0;
    long failed = 0;
    long disorder = 0;
};

std::string PayloadOf(int dispatcher, uint64_t sequence, int64_t sentNs)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d %" PRIu64 " %" PRId64, dispatcher, sequence, sentNs);
    return text;
}

bool Dispatch(const std::string& payload)
{
    EventData event {};
    event.type = const_cast<char*>("bench.event");
    event.appid = const_cast<char*>("bench.host");
    event.data = const_cast<char*>(payload.c_str());
    StatusData status {};
    int completed = DispatchEvent(kServiceId, &event, &status);
    bool ok = completed == 1 && status.failed == 0 && status.status == 0;
    FreeStatusData(&status);
    return ok;
}

// Starts a receiving child whose output comes to us, its input from us.
struct ReceivingChild {
    Pipe output;
    Pipe input;
    Child child;
    ReceivingChild(const std::vector<std::string>& arguments)
    {
        child = Child::Spawn(arguments, {}, input.read, output.write);
        CloseFd(output.write);
        CloseFd(input.read);
    }
    // Tells it to finish (end of its input) and waits for it, by pid.
    void Finish()
    {
        CloseFd(input.write);
        input.write = -1;
        if (child.WaitForExit(10) == -1)
            child.Stop();
    }
};

// Library and floor samples take turns, so that load from elsewhere on the
// machine falls on both alike.
std::pair<Figures, Figures> Measure(const std::string& relaySocket, const RelaySizes& sizes, int samples)
{
    Figures library;
    Figures floor;
    ReceivingChild receiver({ SelfExecutable(), kReceiverMode });
    Child relay = StartRelay(relaySocket, 1, sizes);
    ReceivingChild rawReceiver({ SelfExecutable(), kRawReceiverMode, relaySocket, std::to_string(sizes.request),
        std::to_string(sizes.delivery), std::to_string(sizes.ack) });
    {
        ReceiptReader libraryReceipts(receiver.output.read, static_cast<std::size_t>(samples));
        ReceiptReader floorReceipts(rawReceiver.output.read, static_cast<std::size_t>(samples));
        bool warm = false;
        for (uint64_t i = 0; i < 1500 && !warm; ++i) {
            Dispatch(PayloadOf(kWarmUp, i, NowNs()));
            warm = libraryReceipts.WaitForWarmUp(0.02);
        }
        if (!warm) {
            std::fprintf(stderr, "the receiving process never got an event\n");
            library.lost = samples;
        } else {
            RelaySender sender(relaySocket, sizes);
            std::vector<int64_t> libraryTrips, libraryDeliveries, floorTrips, floorDeliveries;
            for (int i = 0; i < samples; ++i) {
                auto sequence = static_cast<uint64_t>(i);
                SampleFloor(sender, floorReceipts, sequence, kSampleGapNs, floorTrips, floorDeliveries, floor.lost);

                SleepNs(kSampleGapNs);
                int64_t sent = NowNs();
                if (!Dispatch(PayloadOf(0, sequence, sent))) {
                    ++library.failed;
                    continue;
                }
                libraryTrips.push_back(NowNs() - sent);
                int64_t received = libraryReceipts.WaitFor(sequence, 5);
                if (received < 0)
                    ++library.lost;
                else
                    libraryDeliveries.push_back(received - sent);
            }
            library.roundTrip = Summarize(libraryTrips);
            library.delivery = Summarize(libraryDeliveries);
            floor.roundTrip = Summarize(floorTrips);
            floor.delivery = Summarize(floorDeliveries);
        }
        // The sender has hung up (or never came): the relay and its receiver end.
        if (!warm)
            relay.Stop();
        rawReceiver.Finish();
        receiver.Finish();
        library.disorder = libraryReceipts.Disorder();
        floor.disorder = floorReceipts.Disorder();
    }
    relay.WaitForExit(5);
    return { library, floor };
}

RelaySizes MeasureSizes()
{
    // The session id the library makes: "<pid>.<seconds>".
    DispatchBytes bytes = MeasureDispatchBytes(std::to_string(getpid()) + "." + std::to_string(std::time(nullptr)));
    return { bytes.request, bytes.delivery, bytes.answer };
}

void PrintTable(const Figures& library, const Figures& floor)
{
    std::printf("\nThrough the C interface (%zu samples; microseconds)\n", library.roundTrip.count);
    std::printf("%-44s %10s %10s %10s %8s\n", "", "median", "p99", "mean", "lost");
    auto row = [](const char* name, const Summary& summary, long lost) {
        std::printf("%-44s %10.1f %10.1f %10.1f %8ld\n", name, summary.medianUs, summary.p99Us, summary.meanUs, lost);
    };
    auto ratio = [](const Summary& measured, const Summary& floor) {
        if (floor.medianUs > 0 && floor.p99Us > 0)
            std::printf("%-44s %9.2fx %9.2fx\n", "ratio to floor", measured.medianUs / floor.medianUs,
                measured.p99Us / floor.p99Us);
    };
    row("DispatchEvent round trip", library.roundTrip, library.failed);
    row("raw-socket relay floor (round trip)", floor.roundTrip, 0);
    ratio(library.roundTrip, floor.roundTrip);
    row("DispatchEvent -> callback in another process", library.delivery, library.lost);
    row("raw-socket relay floor (delivery)", floor.delivery, floor.lost);
    ratio(library.delivery, floor.delivery);
    if (library.disorder || floor.disorder)
        std::printf("out of order: library %ld, floor %ld\n", library.disorder, floor.disorder);
}

int Run(int samples)
{
    RelaySizes sizes = MeasureSizes();
    AgentTree tree("launcher_bench_", OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
    // The library starts the agent from OSTREL_HOME with our environment; the
    // receiving child inherits it too. The idle check must not strike mid-run.
    tree.Export();
    setenv("OSTREL_IDLE_CHECK_SECONDS", "600", 1);
    std::printf("tree %s\n", tree.File("").c_str());
    std::printf("messages: dispatch %zu bytes, delivery of one event %zu bytes, dispatch answer %zu bytes\n", sizes.request,
        sizes.delivery, sizes.ack);

    int64_t start = NowNs();
    bool started = Dispatch(PayloadOf(kWarmUp, 0, start));
    std::printf("first DispatchEvent (starts the agent): %.1f ms, %s\n", static_cast<double>(NowNs() - start) / 1e6,
        started ? "completed" : "FAILED");
    pid_t agent = tree.AgentPid();
    g_agentPid = agent;
    std::signal(SIGINT, EndAgentAndDie);
    std::signal(SIGTERM, EndAgentAndDie);
    int status = 1;
    if (started && agent > 0) {
        auto [library, floor] = Measure(tree.File("relay"), sizes, samples);
        PrintTable(library, floor);
        status = library.lost == 0 && library.failed == 0 && library.disorder == 0 ? 0 : 1;
    }
    Terminate2();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (agent > 0 && !EndDetachedProcess(agent))
        std::fprintf(stderr, "could not end the agent (pid %d)\n", agent);
    return status;
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kRelayMode) == 0)
        return RunRelay(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], kRawReceiverMode) == 0)
        return RunRawReceiver(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], kReceiverMode) == 0)
        return RunReceiver();
    int samples = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            samples = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--samples N]\n", argv[0]);
            return 2;
        }
    }
    if (samples <= 0)
        return 2;
    // Our lines and the libraries' notes on stderr appear in the order made.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Run(samples);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher bench: %s\n", error.what());
    }
    return 1;
}
