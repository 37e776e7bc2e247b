#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/Forward.h"
#include "pkg/zip/ZpCentralDirEntry.h"
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

// The end records and the ordered central-directory entries of an archive.
class ZpCentralDir {
public:
    EndCentralDirectory ecd{};
    Zip64EndCentralDirectoryLocator locator{};
    Zip64EndCentralDirectory zip64{};
    bool hasZip64 = false;
    std::string comment;

    // Widened (and, for Zip64, replaced) values of the end record.
    std::uint64_t totalEntries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    // Where the end record starts, and where the directory region ends (the
    // Zip64 end record or the end record).
    std::uint64_t ecdOffset = 0;
    std::uint64_t directoryEnd = 0;

    std::vector<ZpCentralDirEntry> entries;

    // Reads everything: end record, Zip64 records when marked, the entries,
    // then checks that entries neither overlap nor run into the directory.
    void read(IPkgFSFileCommon& file);

    void readECD(IPkgFSFileCommon& file);
    bool needsZip64() const;
    void readZip64Data(IPkgFSFileCommon& file);
    void readCDEntries(IPkgFSFileCommon& file);
    // Throws 18 when an entry's local header and data (as far as the
    // central directory tells) overlap the next entry or the directory;
    // otherwise gives every entry the offset its data must end before.
    void checkLayout();

    // Most entries ever reserved for at once.
    static constexpr std::uint64_t kMaxEntries = 0x1FFFFFFF;

private:
    bool mayLackZip64() const;

    std::uint64_t m_parsedEnd = 0;  // where the last central header ended
};

} // namespace pkg::zip
