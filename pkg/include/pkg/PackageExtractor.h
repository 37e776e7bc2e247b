#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkg/ExtractException.h"
#include "pkg/ExtractLimits.h"
#include "pkg/Forward.h"

namespace pkg {

namespace platform {
class TargetFolder;
}

// How the last extraction ran (for tests and diagnostics).
struct ExtractStats {
    unsigned workers = 0;             // threads that copied entry data (1: the calling thread)
    std::size_t openEntryLimit = 0;   // most entries allowed open at once
    std::size_t peakOpenEntries = 0;  // most entries that were open at once
};

struct ExtractProgress {
    std::uint64_t entriesDone = 0;
    std::uint64_t entryCount = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::string currentEntry;
};

// Unpacks a package into a folder without ever writing outside it.
//
// check() walks the central directory first and refuses the whole archive
// (ExtractException) when any entry has an unsafe name (absolute, "..",
// backslash, control characters), is a symbolic link, repeats or conflicts
// with another name, or breaks the size, total, ratio or count limits.
// extractTo() then creates folders and files below the target through
// descriptors opened without following symbolic links, so that links
// already present in the target cannot redirect a write either. Entry data
// is checked against its declared size and CRC-32 while it is written.
//
// Files get the entry's modification time and, when the entry records Unix
// permissions with an execute bit, mode 0755 (0644 otherwise), less the umask.
//
// Entry data is inflated and written on as many threads as the machine has
// cores, with a fixed number of entries open at once. Folders and files are
// still made in directory order on the calling thread, which is also the
// only one that calls the progress callback. The result, and on failure the
// exception and what is left on disk, are those of a one-thread extraction:
// a file that already exists in the target is replaced only once every
// earlier entry is complete.
class PackageExtractor {
public:
    using ProgressCallback = std::function<void(const ExtractProgress&)>;

    explicit PackageExtractor(SPRefType<IPackage> package, ExtractLimits limits = {});

    void setProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
    // Threads that copy entry data; 0 (the default) means one per core.
    void setWorkerCount(unsigned workers) { m_workers = workers; }
    const ExtractStats& lastStats() const { return m_stats; }

    // Throws ExtractException for the first entry that may not be extracted.
    void check();
    // Extracts everything into `folder` (made when missing). A failing entry
    // stops the extraction; its partial file is removed, earlier ones stay.
    // Returns the number of entries written.
    std::uint64_t extractTo(const std::string& folder);

    // The relative path steps of an entry name, or the reason it is unsafe.
    // "a/./b//c" gives {"a", "b", "c"}.
    static bool splitEntryName(const std::string& name, std::vector<std::string>& steps, ExtractError& reason);

private:
    std::uint64_t extractInOrder(platform::TargetFolder& target);
    std::uint64_t extractInParallel(platform::TargetFolder& target, unsigned workers);

    struct Planned {
        std::string name;
        std::vector<std::string> steps;
        bool isDirectory = false;
        std::uint64_t size = 0;
    };

    SPRefType<IPackage> m_package;
    ExtractLimits m_limits;
    ProgressCallback m_progress;
    unsigned m_workers = 0;
    ExtractStats m_stats;
    std::vector<Planned> m_plan;
    std::uint64_t m_totalBytes = 0;
    bool m_checked = false;
};

} // namespace pkg
