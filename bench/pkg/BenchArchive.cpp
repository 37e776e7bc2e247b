/*
 * Builds one synthetic source tree under a per-process temporary folder, zips it with the external
 * zip command, and records the tree's total size and file count as the expected result of any
 * extraction. benchArchive builds it on first call and caches it. A second function-local static
 * removes the folder when the process exits. makeOutputFolder hands out empty folders inside it.
 * treeBytes both measures the source here and lets the benchmarks check their output.
 */
#include "BenchArchive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace pkg::bench {

namespace {

// Spread over 60 module folders of 7 parts each, so the archive holds many folders as well as many
// entries.
constexpr int kSmallFiles = 6000;
constexpr std::size_t kLogBytes = 40u << 20;
constexpr std::size_t kBlobBytes = 24u << 20;
constexpr std::size_t kMixedBytes = 20u << 20;

const char* const kWords[] = {"package", "entry", "folder", "update", "manifest", "version", "extension",
                              "runtime", "install", "queue", "event", "client", "service", "session",
                              "token", "value", "string", "number", "list", "map", "the", "a", "of", "to",
                              "and", "in", "is", "for", "with", "on", "that", "this", "by", "from"};

// Appends lines of 12 words, with a number after every fifth word (i = 4 and 9), until the text
// reaches the requested size. The last line usually overshoots, so resize cuts it to exactly
// `bytes`.
std::string words(std::mt19937_64& random, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 16);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> number(0, 99999);
    while (text.size() < bytes) {
        for (int i = 0; i < 12; ++i) {
            text += kWords[pick(random)];
            text += (i % 5 == 4) ? " " + std::to_string(number(random)) + " " : " ";
        }
        text += '\n';
    }
    text.resize(bytes);
    return text;
}

// The text is cut at exactly `bytes`, usually mid-entry and with no closing brace. It only looks
// like JSON for the compressor and is never parsed.
std::string json(std::mt19937_64& random, std::size_t bytes)
{
    std::string text = "{\n";
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> number(0, 1 << 30);
    while (text.size() < bytes)
        text += "  \"" + std::string(kWords[pick(random)]) + "_" + std::to_string(number(random) % 1000) +
                "\": {\"id\": " + std::to_string(number(random)) + ", \"name\": \"" + kWords[pick(random)] +
                "\", \"enabled\": true},\n";
    text.resize(bytes);
    return text;
}

void write(const std::filesystem::path& path, const std::string& data)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

BenchArchive make()
{
    BenchArchive made;
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The process id keeps concurrent runs apart.
    made.folder = std::string(base && *base ? base : "/tmp") + "/ostrel-pkg-bench-" + std::to_string(::getpid());
    made.sourceTree = made.folder + "/tree";
    made.archive = made.folder + "/bench.zip";
    std::filesystem::remove_all(made.folder);
    // A fixed seed makes every run produce the same bytes, so compression and timings stay
    // comparable between runs.
    std::mt19937_64 random(20240517);
    std::uniform_int_distribution<std::size_t> smallSize(1000, 20000);
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string folder = "src/module" + std::to_string(i % 60) + "/part" + std::to_string(i % 7);
        // Every third file is JSON. For example, i = 7 gives src/module7/part0/file7.txt.
        const bool isJson = i % 3 == 0;
        const std::size_t size = smallSize(random);
        write(made.sourceTree + "/" + folder + "/file" + std::to_string(i) + (isJson ? ".json" : ".txt"),
              isJson ? json(random, size) : words(random, size));
    }
    write(made.sourceTree + "/large/server.log", words(random, kLogBytes));
    std::string blob(kBlobBytes, '\0');
    // 24 MiB is a multiple of 8, so each 8-byte copy stays inside the string. Random words leave
    // this file incompressible.
    for (std::size_t i = 0; i < blob.size(); i += 8) {
        std::uint64_t value = random();
        std::memcpy(blob.data() + i, &value, 8);
    }
    write(made.sourceTree + "/large/media.bin", blob);
    std::string mixed = words(random, kMixedBytes);
    // Overwriting every third byte with random data leaves the text only partly compressible.
    for (std::size_t i = 0; i < mixed.size(); i += 3)
        mixed[i] = static_cast<char>(random());
    write(made.sourceTree + "/large/mixed.dat", mixed);

    // Running zip from inside the tree stores paths relative to it, so extracting into any folder
    // reproduces the same layout.
    const std::string command = "cd '" + made.sourceTree + "' && zip -q -r '" + made.archive + "' .";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("zip failed: " + command);
    // Measured from the files on disk after writing. These are the exact totals every extraction
    // must reproduce.
    made.uncompressedBytes = treeBytes(made.sourceTree, &made.fileCount);
    return made;
}

struct Cleanup {
    std::string folder;
    ~Cleanup()
    {
        if (!folder.empty())
            removeTree(folder);
    }
};

} // namespace

const BenchArchive& benchArchive()
{
    // Function-local statics are initialised once, even with concurrent callers. The Cleanup holds
    // its own copy of the folder name and is destroyed at exit, before the archive it was built
    // from.
    static const BenchArchive archive = make();
    static Cleanup cleanup{archive.folder};
    return archive;
}

std::string makeOutputFolder(const std::string& name)
{
    // Output lives under the archive folder, so the exit cleanup also removes it. A leftover
    // folder of the same name is emptied first.
    std::string path = benchArchive().folder + "/out-" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

void removeTree(const std::string& path)
{
    // The error_code overload reports failures instead of throwing, so a missing path is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::uint64_t treeBytes(const std::string& path, std::uint64_t* files)
{
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    // Only regular files are counted and summed, so directories add nothing.
    for (const auto& item : std::filesystem::recursive_directory_iterator(path)) {
        if (item.is_regular_file()) {
            total += item.file_size();
            ++count;
        }
    }
    if (files)
        *files = count;
    return total;
}

} // namespace pkg::bench
