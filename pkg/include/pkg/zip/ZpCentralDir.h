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
    //
    // The end record is the one, searched from the end of the file, whose
    // comment reaches exactly the end and whose directory checks out: it
    // lies right before the end records, parses into exactly the counted
    // entries and ends where they begin. So a comment may hold anything,
    // records that look like end records included. Where the directory
    // really is, against where the end records say it is, tells how many
    // bytes were put before the archive (a program before an archive
    // appended to it); every offset is moved by that much. When no record
    // checks out, the last end signature in the file is read as it stands
    // and its failure is the one reported.
    void read(IPkgFSFileCommon& file);

    bool needsZip64() const;

    // Most entries ever reserved for at once.
    static constexpr std::uint64_t kMaxEntries = 0x1FFFFFFF;
    // Records whose comment reaches the end that are tried at most.
    static constexpr std::size_t kMaxEndRecordsTried = 16;

private:
    // The end record at `offset` (its 22 bytes in `raw`) and its comment.
    void readEndRecordAt(IPkgFSFileCommon& file, std::uint64_t offset, const unsigned char* raw);
    // True when the end record at `offset` and everything it leads to
    // checks out as described above; the directory is then read.
    bool readIfConsistent(IPkgFSFileCommon& file, std::uint64_t offset, const unsigned char* raw);
    // The Zip64 end record right before its locator, which is right before
    // the end record; false when they are not there.
    bool readZip64BeforeEndRecord(IPkgFSFileCommon& file);
    // The end record at `offset` and what it leads to, taken as stated.
    void readAsStated(IPkgFSFileCommon& file, std::uint64_t offset);
    void readZip64Data(IPkgFSFileCommon& file);
    void readCDEntries(IPkgFSFileCommon& file);
    // Throws 18 when an entry's local header and data (as far as the
    // central directory tells) overlap the next entry or the directory;
    // otherwise gives every entry the offset its data must end before.
    void checkLayout();
    bool mayLackZip64() const;
    bool onlyCountMarked() const;

    std::uint64_t m_parsedEnd = 0;  // where the last central header ended
};

} // namespace pkg::zip
