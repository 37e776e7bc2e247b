// Downloads one 200 MB file from a loopback server into a file, once through
// CurlLibrary and once with the curl command-line tool, in the same run.

#include "TestHttpServer.h"

#include "wexa/CurlLibrary.h"
#include "wexa/HttpRequest.h"
#include "wexa/HttpResponse.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Lets the spawned curl inherit this process's environment.
extern char** environ;

namespace {

// 209,715,200 bytes.
constexpr std::uintmax_t kFileSize = 200ull * 1024 * 1024;

// The served file, the server and the download target, made on first use
// and removed at exit.
struct DownloadSetup {
    // The process id in the name keeps concurrent runs apart.
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("wexa_bench_" + std::to_string(::getpid()));
    std::filesystem::path source = directory / "source.bin";
    std::filesystem::path target = directory / "target.bin";
    std::unique_ptr<wexa::testing::TestHttpServer> server;

    DownloadSetup()
    {
        std::filesystem::create_directories(directory);
        std::ofstream out(source, std::ios::binary);
        // The fixed seed gives the same content every run, and the random bytes leave nothing for
        // compression to shrink.
        std::mt19937_64 generator(7);
        // 131072 words make 1 MiB per write, so 200 writes reach kFileSize exactly.
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uintmax_t written = 0; written < kFileSize; written += block.size() * sizeof(std::uint64_t)) {
            for (auto& word : block)
                word = generator();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
        }
        out.close();
        // Every request is answered with the source file, whatever its path.
        server = std::make_unique<wexa::testing::TestHttpServer>([this](const wexa::testing::RecordedRequest&) {
            wexa::testing::ScriptedResponse response;
            response.bodyFile = source;
            return response;
        });
    }

    ~DownloadSetup()
    {
        // The server stops before the directory it serves from is removed.
        server.reset();
        std::filesystem::remove_all(directory);
    }

    std::string url() const { return server->baseUrl() + "/source.bin"; }
};

DownloadSetup& setup()
{
    // Built on the first benchmark's call and destroyed at program exit.
    static DownloadSetup instance;
    return instance;
}

void checkTarget(benchmark::State& state)
{
    std::error_code error;
    // An error counts as a failure even if the reported size happened to match.
    if (std::filesystem::file_size(setup().target, error) != kFileSize || error)
        state.SkipWithError("downloaded file has the wrong size");
}

void CurlLibraryToFile(benchmark::State& state)
{
    DownloadSetup& files = setup();
    wexa::CurlLibrary library;
    // The library is installed for HttpRequest, which this loop uses, and reset to null after it,
    // while library is still alive.
    wexa::HttpRequest::setHttpLibrary(&library);
    for (auto _ : state) {
        // Truncating on each iteration leaves the target holding exactly one download.
        std::ofstream file(files.target, std::ios::binary | std::ios::trunc);
        wexa::HttpRequest request(wexa::HttpRequest::GET, files.url(), "");
        wexa::HttpResponse response(&file, false);
        request.perform(response);
        file.close();
        if (!response.succeeded()) {
            state.SkipWithError("download failed");
            break;
        }
    }
    wexa::HttpRequest::setHttpLibrary(nullptr);
    checkTarget(state);
    // The byte count lets the results report throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void CurlCommandToFile(benchmark::State& state)
{
    DownloadSetup& files = setup();
    const std::string url = files.url();
    const std::string target = files.target.string();
    for (auto _ : state) {
        std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                                const_cast<char*>(target.c_str()), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int status = 0;
        // A spawn failure, a failed wait, an abnormal exit or a non-zero status all end the
        // benchmark with an error.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0
            || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl command failed");
            break;
        }
    }
    checkTarget(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

} // namespace

// Real time is measured because most of the work happens in the server and, for the command, in a
// child process.
BENCHMARK(CurlLibraryToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(CurlCommandToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

BENCHMARK_MAIN();
