// The first call of a host application when no agent runs: a fresh process
// (exec'd, loading the client library) sends one event, which starts the
// agent on demand, and exits once answered. Beside it, in the same run and
// interleaved, the floor: exec of the same C++ program doing nothing. Between
// samples the agent is ended by the pid in its lock file.
//
// Usage: ostrel_first_call_bench [--samples N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ostrel/launcher.h>

#include "AgentTree.h"
#include "BenchSupport.h"

#ifndef OSTREL_AGENT_PROGRAM
#error "OSTREL_AGENT_PROGRAM names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the agent's default configuration"
#endif

using namespace ostrel_bench;

namespace {

constexpr const char* kFirstCallMode = "--first-call";
constexpr const char* kNothingMode = "--nothing";

int FirstCall()
{
    EventData event { const_cast<char*>("bench.first"), 0, const_cast<char*>("bench.app"), nullptr, nullptr, 0, nullptr };
    StatusData status {};
    int sent = DispatchEvent("bench.ext", &event, &status);
    FreeStatusData(&status);
    return sent == 1 && status.failed == 0 ? 0 : 1;
}

// Runs this program in `mode`; its wall time in nanoseconds, or -1 on failure.
int64_t TimeRun(const char* mode, const AgentTree& tree)
{
    int64_t started = NowNs();
    Child child = Child::Spawn({ SelfExecutable(), mode }, tree.Environment());
    int status = child.WaitForExit(150);
    int64_t took = NowNs() - started;
    return status == 0 ? took : -1;
}

void EndAgent(const AgentTree& tree)
{
    pid_t agent = tree.AgentPid();
    if (agent > 0)
        EndDetachedProcess(agent);
}

void Print(const char* what, const Summary& summary)
{
    std::printf("%-34s n=%zu median %9.2f ms  p99 %9.2f ms  min %9.2f ms\n", what, summary.count, summary.medianUs / 1000,
        summary.p99Us / 1000, summary.minUs / 1000);
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kFirstCallMode) == 0)
        return FirstCall();
    if (argc > 1 && std::strcmp(argv[1], kNothingMode) == 0)
        return 0;
    int samples = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0)
            samples = std::atoi(argv[i + 1]);
    }
    AgentTree tree("ostrel-first-call", OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
    std::vector<int64_t> ours;
    std::vector<int64_t> floor;
    for (int i = 0; i < samples; ++i) {
        int64_t nothing = TimeRun(kNothingMode, tree);
        int64_t first = TimeRun(kFirstCallMode, tree);
        EndAgent(tree);
        if (nothing < 0 || first < 0) {
            std::fprintf(stderr, "sample %d failed\n", i);
            return 1;
        }
        floor.push_back(nothing);
        ours.push_back(first);
    }
    Summary oursSummary = Summarize(ours);
    Summary floorSummary = Summarize(floor);
    Print("first call (starts the agent)", oursSummary);
    Print("floor: exec of the same program", floorSummary);
    std::printf("ratio of medians: %.1fx\n", oursSummary.medianUs / floorSummary.medianUs);
    return 0;
}
