// Throughput of calls from several host processes at once: each client
// process loads the client library and sends DispatchEvent round trips back
// to back (nobody listens, so each is one request and one answer), all
// clients together. Beside it, in the same run and interleaved round by
// round, the floor: a one-thread epoll echo server answering the same bytes
// (the dispatch call's size in, its answer's size out) to the same number of
// client processes over raw Unix sockets.
//
// Usage: ostrel_concurrent_calls_bench [--clients N] [--calls N] [--rounds N]

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>

#include <ostrel/launcher.h>

#include "AgentTree.h"
#include "BenchSupport.h"
#include "EventClients.h"

#ifndef OSTREL_AGENT_PROGRAM
#error "OSTREL_AGENT_PROGRAM names the agent program"
#endif
#ifndef OSTREL_DEFAULT_CONFIG
#error "OSTREL_DEFAULT_CONFIG names the agent's default configuration"
#endif

using namespace ostrel_bench;

namespace {

// main selects a child mode only when argv[1] is one of these flags and argc matches that mode's
// exact argument count.
constexpr const char* kEchoServerMode = "--echo-server";
constexpr const char* kRawClientMode = "--raw-client";
constexpr const char* kLibraryClientMode = "--library-client";

// --- Client processes: set up, write "ready", wait for one byte on stdin,
// make their calls, write the number that failed.

bool AwaitGo()
{
    // The parent's ReadLine expects exactly this line before it starts the clock.
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return false;
    char go;
    // If the parent closes the pipe instead of sending a byte, read returns 0 and the client gives
    // up.
    return read(STDIN_FILENO, &go, 1) == 1;
}

void ReportFailures(long failures)
{
    std::string line = std::to_string(failures) + "\n";
    // If this line cannot be written, the client exits with 3; the parent then reads an empty line
    // and counts all of its calls as failed.
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

// The payload has the form and size of the one the floor's bytes are measured
// with (MeasureDispatchBytes): "<dispatcher> <sequence> <clock>".
bool DispatchOnce()
{
    // The payload has three numbers like the receivers' payloads, with a fixed sequence and the
    // current clock, so its size matches what MeasureDispatchBytes measured.
    std::string payload = "0 123456 " + std::to_string(NowNs());
    EventData event { const_cast<char*>("bench.concurrent"), 0, const_cast<char*>("bench.app"), nullptr,
        payload.data(), 0, nullptr };
    StatusData status {};
    // A call counts as sent only if DispatchEvent returns 1 and the status reports no failure; the
    // status is freed either way.
    bool sent = DispatchEvent("bench.ext", &event, &status) == 1 && status.failed == 0;
    FreeStatusData(&status);
    return sent;
}

// If the first call fails, no ready line is written; the parent reads an empty line at end of file
// and throws.
int RunLibraryClient(long calls)
{
    // The connection is made (and pooled) before the clock starts.
    if (!DispatchOnce() || !AwaitGo())
        return 1;
    long failures = 0;
    for (long i = 0; i < calls; ++i)
        failures += DispatchOnce() ? 0 : 1;
    ReportFailures(failures);
    // Terminate2 runs after the failure count has been reported, so its time falls outside the
    // parent's measured interval.
    Terminate2();
    return 0;
}

int RunRawClient(const std::string& socket, std::size_t request, std::size_t answer, long calls)
{
    // The echo server is spawned just before the clients, so this client may run before the socket
    // is listening.
    int fd = ConnectUnixWhenReady(socket, 10);
    std::vector<unsigned char> out(request, 'r');
    std::vector<unsigned char> in(answer);
    if (!AwaitGo())
        return 1;
    long failures = 0;
    // Each call writes one request's worth of bytes and waits for one full answer; a failed read
    // counts as one failure.
    for (long i = 0; i < calls; ++i) {
        WriteFully(fd, out.data(), out.size());
        failures += ReadFully(fd, in.data(), in.size()) ? 0 : 1;
    }
    ReportFailures(failures);
    CloseFd(fd);
    return 0;
}

// One thread, one epoll set: reads each client's requests and writes the
// answer for every complete one, until every client has hung up.
int RunEchoServer(const std::string& socket, std::size_t request, std::size_t answer, int clients)
{
    // The server accepts exactly clients connections before serving any, which works because raw
    // clients connect before waiting for the go byte.
    int listener = ListenUnix(socket, clients);
    int poll = epoll_create1(EPOLL_CLOEXEC);
    // Maps each client fd to the request bytes received but not yet answered.
    std::map<int, std::size_t> pending;
    for (int i = 0; i < clients; ++i) {
        int fd = AcceptUnix(listener);
        epoll_event interest {};
        interest.events = EPOLLIN;
        interest.data.fd = fd;
        epoll_ctl(poll, EPOLL_CTL_ADD, fd, &interest);
        pending[fd] = 0;
    }
    CloseFd(listener);
    std::vector<unsigned char> in(64 * 1024);
    std::vector<unsigned char> out(answer, 'a');
    epoll_event ready[64];
    while (!pending.empty()) {
        int count = epoll_wait(poll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            // A read may hold part of a request or several at once; for example, with 120-byte
            // requests, reads of 200 and then 40 bytes each write one answer and leave 80 and then
            // 0 pending.
            ssize_t got = read(fd, in.data(), in.size());
            // Zero or a negative result means the client hung up or failed; it is removed, and the
            // loop ends once no client remains.
            if (got <= 0) {
                epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
                CloseFd(fd);
                pending.erase(fd);
                continue;
            }
            std::size_t& have = pending[fd];
            have += static_cast<std::size_t>(got);
            for (; have >= request; have -= request)
                WriteFully(fd, out.data(), out.size());
        }
    }
    CloseFd(poll);
    return 0;
}

// --- The measuring process.

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        // The pipe ends are close-on-exec, so later children do not keep another client's pipe
        // open, which would stop ReadLine from ever seeing end of file.
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
};

std::string ReadLine(int fd)
{
    std::string line;
    char c;
    // Reading one byte at a time never consumes past the newline; at end of file or on an error it
    // returns what it has, which is empty if nothing came.
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

struct Round {
    double callsPerSecond = 0;
    long failures = 0;
};

// Starts the clients, lets them go together, and times until the last is done.
Round RunClients(const std::vector<std::vector<std::string>>& commands, long callsEach)
{
    struct Running {
        Child child;
        int toChild;
        int fromChild;
    };
    std::vector<Running> running;
    for (const auto& command : commands) {
        Pipe input;
        Pipe output;
        Child child = Child::Spawn(command, {}, input.read, output.write);
        // The parent closes the child's ends so that, once the child exits, its reads see end of
        // file.
        CloseFd(input.read);
        CloseFd(output.write);
        running.push_back({ std::move(child), input.write, output.read });
    }
    // Every client must be ready before the clock starts, so setup and connection time are not
    // measured.
    for (auto& client : running) {
        if (ReadLine(client.fromChild) != "ready")
            throw std::runtime_error("a client did not get ready");
    }
    int64_t start = NowNs();
    for (auto& client : running) {
        if (write(client.toChild, "g", 1) != 1)
            throw std::runtime_error("a client went away before the start");
    }
    Round round;
    // Lines are read in spawn order, and elapsed stops only after the slowest client has answered;
    // an empty line counts all callsEach calls as failed.
    for (auto& client : running) {
        std::string line = ReadLine(client.fromChild);
        round.failures += line.empty() ? callsEach : std::atol(line.c_str());
    }
    int64_t elapsed = NowNs() - start;
    for (auto& client : running) {
        // Closing the child's input before waiting lets a client still blocked in AwaitGo leave.
        CloseFd(client.toChild);
        CloseFd(client.fromChild);
        client.child.WaitForExit(10);
    }
    // Failed calls are included; for example, 4 clients making 5000 calls each in 0.5 s give 40000
    // calls/s.
    round.callsPerSecond = static_cast<double>(callsEach) * static_cast<double>(commands.size()) * 1e9
        / static_cast<double>(elapsed);
    return round;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value; for four values it takes index 2.
    return values[values.size() / 2];
}

int Run(int clients, long calls, int rounds)
{
    DispatchBytes bytes = MeasureDispatchBytes(std::to_string(getpid()) + "." + std::to_string(std::time(nullptr)));
    AgentTree tree("concurrent_calls_bench_", OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
    tree.Export();
    // This is set before the first DispatchEvent starts the agent.
    setenv("OSTREL_IDLE_CHECK_SECONDS", "600", 1);
    std::printf("%d client processes, %ld calls each, %d rounds of each kind, interleaved\n", clients, calls, rounds);
    std::printf("messages: dispatch %zu bytes, answer %zu bytes\n", bytes.request, bytes.answer);
    if (!DispatchOnce()) {
        std::fprintf(stderr, "the first DispatchEvent (which starts the agent) failed\n");
        return 1;
    }
    // The pid is read after the first call has started the agent, so it can be ended at the end of
    // the run.
    pid_t agent = tree.AgentPid();
    std::vector<double> ours;
    std::vector<double> floor;
    long failures = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round uses a new socket path in the tree.
        std::string socket = tree.File("echo" + std::to_string(r));
        Child server = Child::Spawn({ SelfExecutable(), kEchoServerMode, socket, std::to_string(bytes.request),
            std::to_string(bytes.answer), std::to_string(clients) });
        std::vector<std::vector<std::string>> raw(clients,
            { SelfExecutable(), kRawClientMode, socket, std::to_string(bytes.request), std::to_string(bytes.answer),
                std::to_string(calls) });
        // The floor round runs first and then the library round, so load from elsewhere falls on
        // both alike.
        Round floorRound = RunClients(raw, calls);
        // The server exits on its own once every raw client has hung up.
        server.WaitForExit(10);
        floor.push_back(floorRound.callsPerSecond);

        std::vector<std::vector<std::string>> library(clients,
            { SelfExecutable(), kLibraryClientMode, std::to_string(calls) });
        Round ourRound = RunClients(library, calls);
        ours.push_back(ourRound.callsPerSecond);
        failures += ourRound.failures + floorRound.failures;
        std::printf("round %d: DispatchEvent %.0f calls/s, echo floor %.0f calls/s\n", r + 1, ourRound.callsPerSecond,
            floorRound.callsPerSecond);
    }
    double medianOurs = Median(ours);
    double medianFloor = Median(floor);
    std::printf("\n%-40s %14s\n", "", "calls/s (median)");
    std::printf("%-40s %14.0f\n", "DispatchEvent, all clients together", medianOurs);
    std::printf("%-40s %14.0f\n", "one-thread epoll echo server (floor)", medianFloor);
    // A value above 1 means DispatchEvent handled more calls per second than the echo floor.
    std::printf("%-40s %13.2fx\n", "ratio ours/floor (higher is better)", medianOurs / medianFloor);
    if (failures)
        std::printf("failed calls: %ld\n", failures);
    Terminate2();
    // The agent is not a child of this process, so it is ended by pid after the library has been
    // shut down.
    if (agent > 0 && !EndDetachedProcess(agent))
        std::fprintf(stderr, "could not end the agent (pid %d)\n", agent);
    return failures == 0 ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    try {
        // Child modes are checked before options, and an extra or missing argument falls through
        // to option parsing.
        if (argc == 6 && std::strcmp(argv[1], kEchoServerMode) == 0)
            return RunEchoServer(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                std::atoi(argv[5]));
        if (argc == 6 && std::strcmp(argv[1], kRawClientMode) == 0)
            return RunRawClient(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                std::atol(argv[5]));
        if (argc == 3 && std::strcmp(argv[1], kLibraryClientMode) == 0)
            return RunLibraryClient(std::atol(argv[2]));
        int clients = 4;
        long calls = 5000;
        int rounds = 5;
        for (int i = 1; i < argc; ++i) {
            std::string option = argv[i];
            // Every option needs a value, so a trailing option is a usage error.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "usage: %s [--clients N] [--calls N] [--rounds N]\n", argv[0]);
                return 2;
            }
            if (option == "--clients")
                clients = std::atoi(argv[++i]);
            else if (option == "--calls")
                calls = std::atol(argv[++i]);
            else if (option == "--rounds")
                rounds = std::atoi(argv[++i]);
            else {
                std::fprintf(stderr, "unknown option %s\n", option.c_str());
                return 2;
            }
        }
        // A non-positive count exits with 2 and prints nothing.
        if (clients <= 0 || calls <= 0 || rounds <= 0)
            return 2;
        // Line buffering makes each round's line appear as soon as it is printed.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return Run(clients, calls, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "concurrent calls bench: %s\n", error.what());
    }
    return 1;
}
