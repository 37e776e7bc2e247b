#pragma once

#include <cstdint>
#include <string>

#include "pkg/Forward.h"
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

class FileWindowReader;

// One entry of the central directory: its header, name, extra field and
// comment, with the sizes and offset widened to 64 bits (taken from the
// Zip64 extra field where the header holds markers). Besides the record it
// tells where the entry's data currently lives.
class ZpCentralDirEntry {
public:
    CentralDirHeader header{};
    std::string name;
    std::string extra;
    std::string comment;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    // The 8 bytes of type and creator of extra field 0x2705, empty when none.
    std::string macTypeCreator;

    // Where the data is. A null file means the package file at
    // localHeaderOffset, with the data start known once its local header has
    // been read; otherwise compressed data in `dataFile` at `dataOffset`.
    SPRefType<IPkgFSFile> dataFile;
    std::uint64_t dataOffset = 0;
    bool dataOffsetKnown = false;
    // The data in the package file must end at or before this offset (the
    // next entry's local header or the central directory).
    std::uint64_t dataLimit = UINT64_MAX;
    // Data held in memory instead (the mimetype and the properties file
    // while an update builds them); used when `hasMemoryData`.
    std::string memoryData;
    bool hasMemoryData = false;
    // Removed during an update; dropped when the update ends.
    bool removed = false;

    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
    bool isSymbolicLink() const;
    // Unix permission bits (without the file type), 0 when not recorded.
    unsigned unixMode() const;

    // Reads one central header with its variable parts; throws 2..6.
    void read(FileWindowReader& reader);
    // Serialises the header with Zip64 fields for values at or above
    // `zip64Threshold` (0xFFFFFFFF normally).
    void write(std::string& out, std::uint64_t zip64Threshold) const;
    // Sets the 2705 extra data (8 bytes) or removes it (empty).
    void setMacTypeCreator(const std::string& bytes);

private:
    void parseExtra();
};

} // namespace pkg::zip
