// Extracting one realistic archive four ways in the same run: the package
// library, Info-ZIP's unzip, libzip, and a floor that only inflates every
// entry and writes it (no checks, offsets taken from libzip beforehand).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "BenchArchive.h"
#include "pkg/IPackage.h"
#include "pkg/PackageExtractor.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg::bench {
namespace {

// One 256 KiB buffer size serves both the libzip reads and the inflate output.
constexpr std::size_t kBuffer = 256 * 1024;

void finishIteration(benchmark::State& state, const std::string& output)
{
    // Verification and deletion run with the clock paused, so only extraction is timed.
    state.PauseTiming();
    // The same bytes must come out of every way, or the comparison is void.
    std::uint64_t files = 0;
    const std::uint64_t bytes = treeBytes(output, &files);
    if (bytes != benchArchive().uncompressedBytes || files != benchArchive().fileCount)
        state.SkipWithError("extracted tree differs from the source");
    removeTree(output);
    // Recreated empty so the next iteration writes into a fresh folder, as the first one did.
    std::filesystem::create_directories(output);
    state.ResumeTiming();
}

void report(benchmark::State& state)
{
    // Bytes processed is iterations × uncompressed size. With 5 iterations over about 150 MB, that
    // is about 750 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchArchive().uncompressedBytes));
    state.counters["files"] = static_cast<double>(benchArchive().fileCount);
}

void BM_PackageLibrary(benchmark::State& state)
{
    const std::string output = makeOutputFolder("pkg");
    for (auto _ : state) {
        // The package is opened inside the loop, so opening and reading the central directory are
        // timed too.
        SPRefType<IPackage> package = zip::ZipPackageFactory::getInstance()->openPackage(
            benchArchive().archive, std::ios::in, nullptr, nullptr, nullptr);
        PackageExtractor extractor(package);
        extractor.extractTo(output);
        package->close();
        finishIteration(state, output);
    }
    report(state);
}

void BM_Unzip(benchmark::State& state)
{
    const std::string output = makeOutputFolder("unzip");
    // -qq silences all output, and -o overwrites without asking.
    const std::string command = "unzip -qq -o '" + benchArchive().archive + "' -d '" + output + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
        finishIteration(state, output);
    }
    report(state);
}

void writeAll(int descriptor, const char* data, std::size_t size)
{
    // Loops over short writes. A failed or zero-length write aborts the whole run.
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written <= 0)
            std::abort();
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void BM_Libzip(benchmark::State& state)
{
    const std::string output = makeOutputFolder("libzip");
    std::vector<char> buffer(kBuffer);
    for (auto _ : state) {
        int error = 0;
        zip_t* archive = zip_open(benchArchive().archive.c_str(), ZIP_RDONLY, &error);
        if (!archive) {
            state.SkipWithError("zip_open failed");
            break;
        }
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            // Directory entries end with '/' and are only created. File entries also get their
            // parent folders created first.
            const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            const std::filesystem::path target = std::filesystem::path(output) / name;
            if (!name.empty() && name.back() == '/') {
                std::filesystem::create_directories(target);
                continue;
            }
            std::filesystem::create_directories(target.parent_path());
            zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            zip_int64_t got;
            // zip_fread returns 0 at the end and -1 on error, and both end the loop.
            while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0)
                writeAll(descriptor, buffer.data(), static_cast<std::size_t>(got));
            ::close(descriptor);
            zip_fclose(entry);
        }
        zip_close(archive);
        finishIteration(state, output);
    }
    report(state);
}

struct FloorEntry {
    std::string name;
    // Filled in later by walking the local headers. libzip gives only the central-directory data.
    std::uint64_t dataOffset;
    std::uint64_t compressedSize;
    std::uint64_t size;
    // From libzip: 0 means stored, and anything else is treated as deflate.
    int method;
};

// Where every entry's data starts, found once outside the timing.
std::vector<FloorEntry> floorEntries()
{
    std::vector<FloorEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(benchArchive().archive.c_str(), ZIP_RDONLY, &error);
    int descriptor = ::open(benchArchive().archive.c_str(), O_RDONLY | O_CLOEXEC);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
        entries.push_back({info.name, 0, info.comp_size, info.size, info.comp_method});
    }
    zip_close(archive);
    // The archive is laid out in directory order (zip wrote it to a file):
    // walk the local headers to find each data start.
    std::uint64_t offset = 0;
    // Each local file header has 30 fixed bytes, followed by the name and the extra field, then
    // the data.
    for (FloorEntry& entry : entries) {
        unsigned char header[30];
        ::pread(descriptor, header, sizeof header, static_cast<off_t>(offset));
        // Little-endian 16-bit lengths at bytes 26 and 28. For example, a header at offset 0 with
        // a 20-byte name and 28-byte extra field has its data at 78.
        const unsigned nameLength = header[26] | (header[27] << 8);
        const unsigned extraLength = header[28] | (header[29] << 8);
        entry.dataOffset = offset + 30 + nameLength + extraLength;
        // When general-purpose flag bit 3 is set, a data descriptor follows the data. The code
        // steps over 16 bytes for it.
        const bool descriptorFollows = header[6] & 0x08;
        offset = entry.dataOffset + entry.compressedSize + (descriptorFollows ? 16 : 0);
    }
    ::close(descriptor);
    return entries;
}

void BM_RawInflateFloor(benchmark::State& state)
{
    const std::string output = makeOutputFolder("floor");
    // Entries are located before the timing loop, so finding offsets costs the floor nothing.
    const std::vector<FloorEntry> entries = floorEntries();
    std::vector<unsigned char> input;
    std::vector<unsigned char> out(kBuffer);
    for (auto _ : state) {
        int archive = ::open(benchArchive().archive.c_str(), O_RDONLY | O_CLOEXEC);
        z_stream stream{};
        // Negative window bits select raw deflate with no zlib header, which is how zip stores it.
        inflateInit2(&stream, -15);
        for (const FloorEntry& entry : entries) {
            const std::filesystem::path target = std::filesystem::path(output) / entry.name;
            if (entry.name.back() == '/') {
                std::filesystem::create_directories(target);
                continue;
            }
            std::filesystem::create_directories(target.parent_path());
            // The whole compressed entry is read with one call and inflated from memory.
            input.resize(entry.compressedSize);
            ::pread(archive, input.data(), input.size(), static_cast<off_t>(entry.dataOffset));
            int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (entry.method == 0) {
                writeAll(descriptor, reinterpret_cast<const char*>(input.data()), input.size());
            } else {
                // Resetting reuses the single stream and its window for every entry instead of
                // initialising a new one.
                inflateReset(&stream);
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(input.size());
                int result = Z_OK;
                // Each pass fills at most one buffer and writes what it produced. For example, a 1
                // MB entry takes at least four passes.
                while (result != Z_STREAM_END) {
                    stream.next_out = out.data();
                    stream.avail_out = static_cast<uInt>(out.size());
                    result = inflate(&stream, Z_NO_FLUSH);
                    if (result != Z_OK && result != Z_STREAM_END)
                        std::abort();
                    writeAll(descriptor, reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
                }
            }
            ::close(descriptor);
        }
        inflateEnd(&stream);
        ::close(archive);
        finishIteration(state, output);
    }
    report(state);
}

// Wall-clock time is used because unzip runs as a child process and writing spends time waiting.
// Five fixed iterations keep the roughly 150 MB rebuild count bounded.
BENCHMARK(BM_PackageLibrary)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Libzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawInflateFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace pkg::bench

BENCHMARK_MAIN();
