#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkg::bench {

// A temporary folder holding the source tree and its archive, made once
// per run and removed at exit.
struct BenchArchive {
    std::string folder;
    std::string sourceTree;
    std::string archive;
    std::uint64_t uncompressedBytes = 0;
    std::uint64_t fileCount = 0;
};

// Thousands of small text and JSON-like files plus a few large ones
// (a log, an incompressible blob, a half-compressible one), about 150 MB,
// archived with Info-ZIP's zip at its default level.
const BenchArchive& benchArchive();

std::string makeOutputFolder(const std::string& name);
void removeTree(const std::string& path);
// Total size and count of regular files below a folder.
std::uint64_t treeBytes(const std::string& path, std::uint64_t* files = nullptr);

} // namespace pkg::bench
