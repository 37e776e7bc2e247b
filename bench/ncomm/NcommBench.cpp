// The round trip of one call through the messaging client (NCService) to a
// host (NCHost) in this process whose delegate answers at once, over a real
// Unix socket in a temporary folder; beside it a raw Unix-socket ping-pong
// of exactly the same bytes per call, which is the physical floor. One
// client, and four clients calling at the same time.
//
// After the runs a table gives each case's median (over the repetitions)
// and its ratio to the floor.
//
// The process keeps to one CPU unless run with --spread: client and server
// threads then take turns on one core, and a round trip costs what its code
// and system calls cost. Spread over several cores, the time is mostly the
// wake-up of a thread on another core, which the virtual machines we run on
// make slow and erratic, and for both cases alike.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/io/MemoryChannel.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/ncomm/INCService.h>

#include "BenchSupport.h"

using namespace kqfoundation;
using ostrel_bench::ReadFully;
using ostrel_bench::WriteFully;

namespace {

constexpr int kClients = 4;
constexpr int kRepetitions = 20;
constexpr double kMinSecondsPerRepetition = 0.1;

// Writes {"status": 0} and nothing else: the cheapest useful answer.
class AnswerAtOnce final : public ncomm::INCHost::IDelegate {
public:
    data::IKQString* Id() override { return KQSTR("AnswerAtOnce"); }
    void Execute(ncomm::INCHost::IRequest* request) override
    {
        request->Results()->Set(KQSTR("status"), data::IKQNumber::Zero());
    }
    void NCommError(base::IKQException& error) override { error.Log(util::IKQLog::ERROR); }
};

// What a host application sends with an event: about 200 bytes on the wire.
data::IKQMap* CreateParameters()
{
    data::IKQMutableMap* event = data::IKQMutableMap::Map(5);
    event->Set(KQSTR("type"), KQSTR("bench.sel"));
    event->Set(KQSTR("scope"), data::IKQNumber::Zero());
    event->Set(KQSTR("appid"), KQSTR("bench.host"));
    event->Set(KQSTR("sessionid"), KQSTR("41773.1767225600"));
    data::IKQMutableMap* params = data::IKQMutableMap::Create(2);
    params->Set(KQSTR("kta.serviceId"), KQSTR("bench.ext"));
    params->Set(KQSTR("event"), event);
    return params;
}

std::size_t SerializedSize(IKQType* value)
{
    base::AutoReleasePoolScope pool;
    io::MemoryChannel* out = io::MemoryChannel::Channel();
    io::IKQSerializer::ZV4Serializer(io::MemoryChannel::Channel(), out)->Serialize(value)->Flush();
    return out->Size();
}

data::IKQList* Pair(IKQType* first, IKQType* second)
{
    data::IKQMutableList* list = data::IKQMutableList::List(2);
    list->Add(first);
    list->Add(second);
    return list;
}

// The floor's server: per connection a thread that reads one request's bytes
// and writes one response's bytes, until the client hangs up.
class RawEchoServer {
public:
    RawEchoServer(const std::string& path, std::size_t requestBytes, std::size_t responseBytes)
        : m_listener(ostrel_bench::ListenUnix(path, kClients * 2))
        , m_requestBytes(requestBytes)
        , m_responseBytes(responseBytes)
        , m_acceptor([this] { AcceptLoop(); })
    {
    }
    ~RawEchoServer()
    {
        // Wakes the blocked accept; connection threads end with their clients.
        shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        std::lock_guard guard(m_lock);
        for (std::thread& connection : m_connections)
            connection.join();
        ostrel_bench::CloseFd(m_listener);
    }

private:
    void AcceptLoop()
    {
        for (;;) {
            int fd;
            try {
                fd = ostrel_bench::AcceptUnix(m_listener);
            } catch (const std::exception&) {
                return;
            }
            std::lock_guard guard(m_lock);
            m_connections.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd)
    {
        std::vector<unsigned char> request(m_requestBytes);
        std::vector<unsigned char> response(m_responseBytes);
        try {
            while (ReadFully(fd, request.data(), request.size()))
                WriteFully(fd, response.data(), response.size());
        } catch (const std::exception&) {
        }
        ostrel_bench::CloseFd(fd);
    }

    int m_listener;
    std::size_t m_requestBytes;
    std::size_t m_responseBytes;
    std::mutex m_lock;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// Host, client pool and floor server for the whole run.
struct Rig {
    ostrel_bench::TempTree tree { "ncomm_bench_" };
    Ref<data::IKQMap> params;
    Ref<ncomm::INCHost> host;
    Ref<io::IKQPipeServer> server;
    Ref<ncomm::INCService> service;
    std::size_t paramBytes = 0;
    std::size_t requestBytes = 0;
    std::size_t responseBytes = 0;
    std::unique_ptr<RawEchoServer> raw;

    Rig()
    {
        base::AutoReleasePoolScope pool;
        params = AdoptRef(CreateParameters());
        paramBytes = SerializedSize(params);
        requestBytes = SerializedSize(Pair(KQSTR("merx.dispatchevent"), params));
        data::IKQMutableMap* answer = data::IKQMutableMap::Map(1);
        answer->Set(KQSTR("status"), data::IKQNumber::Zero());
        responseBytes = SerializedSize(Pair(data::IKQNumber::Zero(), answer));

        data::IKQString* pipe = data::IKQString::UTF8String(tree.File("ctrl").c_str());
        host = ncomm::INCHost::Host(AdoptRef(new AnswerAtOnce()));
        server = io::IKQPipeServer::StreamServer(pipe, 1024, 1024);
        host->RunAsServer(server);
        service = ncomm::INCService::Service(ncomm::INCChannelFactory::PipeFactory(pipe), kClients, 0);
        raw = std::make_unique<RawEchoServer>(tree.File("raw"), requestBytes, responseBytes);
    }

    ~Rig()
    {
        base::AutoReleasePoolScope pool;
        service->Dispose(false);
        server->Close();
        // The workers end once their clients have said goodbye.
        for (int i = 0; i < 2000 && host->ConnectionCount() > 0; ++i)
            ostrel_bench::SleepNs(1000000);
        raw.reset();
    }
};

Rig* g_rig = nullptr;

// Every thread started afterwards inherits the mask.
void KeepToOneCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}

void AddSizeCounters(benchmark::State& state)
{
    state.counters["param_B"] = static_cast<double>(g_rig->paramBytes);
    state.counters["req_B"] = static_cast<double>(g_rig->requestBytes);
    state.counters["resp_B"] = static_cast<double>(g_rig->responseBytes);
}

void BM_NCServiceRoundTrip(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    Ref<ncomm::INCRequest> request(ncomm::INCRequest::Request(KQSTR("merx.dispatchevent")));
    for (auto* it = g_rig->params->EntryIterator(); it->HasNext();) {
        auto pair = it->Next();
        request->Params()->Set(pair.key, pair.value);
    }
    for (auto _ : state) {
        // A pool per call, as every exported client function has.
        base::AutoReleasePoolScope call;
        ncomm::INCResult* result = g_rig->service->Execute(request);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        AddSizeCounters(state);
}
BENCHMARK(BM_NCServiceRoundTrip)->Threads(1)->Threads(kClients)->UseRealTime()->MinTime(kMinSecondsPerRepetition)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_RawSocketPingPong(benchmark::State& state)
{
    int fd = ostrel_bench::ConnectUnix(g_rig->tree.File("raw"));
    std::vector<unsigned char> request(g_rig->requestBytes, 0x5a);
    std::vector<unsigned char> response(g_rig->responseBytes);
    for (auto _ : state) {
        WriteFully(fd, request.data(), request.size());
        if (!ReadFully(fd, response.data(), response.size())) {
            state.SkipWithError("floor server hung up");
            break;
        }
    }
    ostrel_bench::CloseFd(fd);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        AddSizeCounters(state);
}
BENCHMARK(BM_RawSocketPingPong)->Threads(1)->Threads(kClients)->UseRealTime()->MinTime(kMinSecondsPerRepetition)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Prints as usual and keeps the medians, then a table of ratios to the floor.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                m_medians[{ run.run_name.function_name, run.threads }] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // With several clients the time per iteration is wall time over all
        // their calls (the inverse of throughput); a client's own wait is
        // that times the number of clients.
        std::printf("\nMedians over %d repetitions, ratio to the raw floor (lower is better):\n", kRepetitions);
        std::printf("%-8s %16s %16s %12s %12s %8s\n", "clients", "NCService us", "raw floor us", "NCService/s",
            "floor/s", "ratio");
        for (int threads : { 1, kClients }) {
            auto ncomm = m_medians.find({ "BM_NCServiceRoundTrip", threads });
            auto floor = m_medians.find({ "BM_RawSocketPingPong", threads });
            if (ncomm == m_medians.end() || floor == m_medians.end())
                continue;
            // Reported in nanoseconds (the default unit).
            std::printf("%-8d %16.2f %16.2f %12.0f %12.0f %7.2fx\n", threads, ncomm->second / 1000.0,
                floor->second / 1000.0, 1e9 / ncomm->second, 1e9 / floor->second, ncomm->second / floor->second);
        }
    }

private:
    std::map<std::pair<std::string, int64_t>, double> m_medians;
};

}

int main(int argc, char** argv)
{
    // Repetitions of the two cases take turns, so that load from elsewhere on
    // the machine falls on both alike (unless the command line says otherwise).
    std::vector<char*> arguments;
    bool spread = false;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--spread")
            spread = true;
        else
            arguments.push_back(argv[i]);
    }
    if (!spread)
        KeepToOneCpu();
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool chosen = std::any_of(arguments.begin(), arguments.end(),
        [](const char* argument) { return std::string_view(argument).starts_with("--benchmark_enable_random_interleaving"); });
    if (!chosen)
        arguments.insert(arguments.begin() + 1, interleave.data());
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    base::AutoReleasePoolScope pool;
    // Per-connection notes at INFO would land in the timings' output.
    util::IKQLog::StdErrLog()->SetLogLevel(util::IKQLog::WARN);
    auto rig = std::make_unique<Rig>();
    g_rig = rig.get();
    std::printf("call: %zu-byte parameter map, %zu bytes out, %zu bytes back per call; %s\n", rig->paramBytes,
        rig->requestBytes, rig->responseBytes, spread ? "threads on any CPU" : "all threads on one CPU");
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_rig = nullptr;
    // Closing the pipe server ends the host's accept thread with the failed
    // accept as an uncaught error, which is how it is meant to stop.
    util::IKQLog::StdErrLog()->SetLogLevel(util::IKQLog::OFF);
    rig.reset();
    return 0;
}
