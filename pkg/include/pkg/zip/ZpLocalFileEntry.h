#pragma once

#include <cstdint>
#include <string>

#include "pkg/Forward.h"
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

class ZpCentralDirEntry;

// One local file header with its name and extra field, for reading (to find
// where an entry's data starts) and for writing.
class ZpLocalFileEntry {
public:
    LocalFileHeader header{};
    std::string name;
    std::string extra;
    // Sizes from a Zip64 record of the extra field, when there is one.
    bool hasZip64Sizes = false;
    std::uint64_t zip64UncompressedSize = 0;
    std::uint64_t zip64CompressedSize = 0;

    // readLFH: reads the record at `offset`; throws 2 (short), 8 (signature),
    // 4 (name), 5 (extra field).
    void read(IPkgFSFileCommon& file, std::uint64_t offset);
    std::uint64_t recordSize() const { return LocalFileHeader::calcStructSize() + name.size() + extra.size(); }

    // A header for writing `entry`. With known sizes the header carries the
    // CRC-32 and sizes (Zip64 fields when they reach `zip64Threshold`);
    // otherwise they are zero and `reserveZip64` keeps room for 64-bit sizes.
    static ZpLocalFileEntry forEntry(const ZpCentralDirEntry& entry, bool sizesKnown, bool reserveZip64,
                                     std::uint64_t zip64Threshold);
    // Fills in the CRC-32 and sizes (rewriteLFH); the record's length must not
    // change, so 64-bit sizes need the Zip64 field reserved up front.
    // False when the sizes do not fit.
    bool setSizes(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed,
                  std::uint64_t zip64Threshold);
    std::string serialize() const;

private:
    void parseExtra();
};

} // namespace pkg::zip
