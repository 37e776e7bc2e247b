#pragma once

#include <cstdint>

namespace pkg {

// Limits an extraction applies before it writes anything, so that an archive
// cannot expand into more than the caller is ready to store ("zip bombs").
// Declared sizes are binding: entry streams never yield more than the
// uncompressed size the central directory declares, and fail when the data
// turns out longer or shorter.
struct ExtractLimits {
    // Most bytes one entry may expand to.
    static constexpr std::uint64_t kDefaultMaxEntrySize = 2ull << 30;  // 2 GiB
    // Most bytes all entries together may expand to.
    static constexpr std::uint64_t kDefaultMaxTotalSize = 8ull << 30;  // 8 GiB
    // Highest expansion ratio (uncompressed : compressed) of one entry ...
    static constexpr std::uint64_t kDefaultMaxRatio = 250;
    // ... for entries that expand beyond this size; smaller ones may be
    // arbitrarily redundant without harm.
    static constexpr std::uint64_t kDefaultRatioFloor = 1ull << 20;  // 1 MiB
    // Most entries one archive may hold.
    static constexpr std::uint64_t kDefaultMaxEntries = 1000000;

    std::uint64_t maxEntrySize = kDefaultMaxEntrySize;
    std::uint64_t maxTotalSize = kDefaultMaxTotalSize;
    std::uint64_t maxRatio = kDefaultMaxRatio;
    std::uint64_t ratioFloor = kDefaultRatioFloor;
    std::uint64_t maxEntries = kDefaultMaxEntries;
};

} // namespace pkg
