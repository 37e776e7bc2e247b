#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/Forward.h"

namespace pkg::zip {

class ZpCentralDirEntry;
class ZpLocalFileEntry;

// Writes archive records and data sequentially to one file, keeping the
// offset itself so that it also works on files that cannot seek (pipes).
class ZipWriter {
public:
    ZipWriter(SPRefType<IPkgFSFileCommon> file, std::uint64_t startOffset);

    std::uint64_t offset() const { return m_offset; }
    IPkgFSFileCommon& file() { return *m_file; }
    bool canSeek() const { return m_canSeek; }

    void write(const void* data, std::size_t size);
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    // Copies `count` bytes of `source` from `offset`; throws 40 when the
    // source runs short.
    void copyFrom(IPkgFSFileCommon& source, std::uint64_t offset, std::uint64_t count);

    // Writes a local header at the current offset and returns that offset.
    std::uint64_t writeLocalHeader(const ZpLocalFileEntry& local);
    // rewriteLFH: overwrites the header at `offset` (same length) and comes
    // back to the end. Needs a seekable file.
    void rewriteLocalHeader(std::uint64_t offset, const ZpLocalFileEntry& local);
    // writeDD: the data descriptor after an entry's data.
    void writeDataDescriptor(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed, bool zip64);

    // The central headers in order, then (when counts reach 0xFFFF or sizes
    // or offsets reach the threshold) the Zip64 end record and locator, then
    // the end record with the comment.
    void writeCentralDirectory(const std::vector<const ZpCentralDirEntry*>& entries, const std::string& comment);

    // Sizes and offsets at or above this value get Zip64 records. Normally
    // 0xFFFFFFFF; tests lower it to exercise the Zip64 paths with small data.
    static std::uint64_t zip64Threshold();
    static void setZip64ThresholdForTesting(std::uint64_t threshold);

private:
    SPRefType<IPkgFSFileCommon> m_file;
    std::uint64_t m_offset;
    bool m_canSeek;
};

} // namespace pkg::zip
