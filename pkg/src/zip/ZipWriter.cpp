/*
 * Writes an archive front to back. Appended bytes pass through write, which seeks to the tracked
 * offset on seekable files and then advances it, so offset names the next byte even on pipes.
 * Entry data is copied from another file with copyFrom, headers and descriptors are serialized and
 * appended, and rewriteLocalHeader patches an earlier header in place. writeCentralDirectory ends
 * the archive and adds Zip64 end records when a count, size or offset reaches the process-wide
 * threshold.
 */
#include "zip/ZipWriter.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ByteReader.h"
#include "pkg/zip/ZipRecords.h"
#include "pkg/zip/ZpCentralDirEntry.h"
#include "pkg/zip/ZpLocalFileEntry.h"

namespace pkg::zip {

namespace {

// One threshold serves every writer in the process. Relaxed order is enough because no other data
// is published through it.
std::atomic<std::uint64_t> g_zip64Threshold{kZip64Marker32};
constexpr std::size_t kCopyBuffer = 256 * 1024;

} // namespace

std::uint64_t ZipWriter::zip64Threshold()
{
    return g_zip64Threshold.load(std::memory_order_relaxed);
}

void ZipWriter::setZip64ThresholdForTesting(std::uint64_t threshold)
{
    g_zip64Threshold.store(threshold, std::memory_order_relaxed);
}

ZipWriter::ZipWriter(SPRefType<IPkgFSFileCommon> file, std::uint64_t startOffset)
    : m_file(std::move(file)), m_offset(startOffset), m_canSeek(m_file->canSeek())
{
}

void ZipWriter::write(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    // Readers of the same file may have moved its position in between.
    if (m_canSeek)
        m_file->seek(m_offset);
    m_file->write(data, size);
    m_offset += size;
}

void ZipWriter::copyFrom(IPkgFSFileCommon& source, std::uint64_t offset, std::uint64_t count)
{
    // The buffer fits the copy: a 10-byte copy gets a 10-byte buffer, a large one 256 KiB, and 0 a
    // single byte while the loop never runs.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, std::max<std::uint64_t>(count, 1))));
    std::uint64_t position = offset;
    while (count > 0) {
        // The source is repositioned on every pass, so the copy does not depend on where its read
        // position was left.
        source.seek(position);
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count));
        std::size_t got = source.read(buffer.data(), step);
        if (got == 0)
            throwPackageIOError(kPkgErrReadingFile, "entry data ends early at offset " + std::to_string(position));
        write(buffer.data(), got);
        position += got;
        count -= got;
    }
}

std::uint64_t ZipWriter::writeLocalHeader(const ZpLocalFileEntry& local)
{
    // The offset is taken before writing so a caller can later pass it to rewriteLocalHeader.
    std::uint64_t at = m_offset;
    write(local.serialize());
    return at;
}

void ZipWriter::rewriteLocalHeader(std::uint64_t offset, const ZpLocalFileEntry& local)
{
    std::string bytes = local.serialize();
    // Seeks directly instead of going through write, so m_offset is left as is. That holds only if
    // the new header has the old length.
    m_file->seek(offset);
    m_file->write(bytes.data(), bytes.size());
    m_file->seek(m_offset);
}

void ZipWriter::writeDataDescriptor(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed, bool zip64)
{
    std::string bytes;
    ByteWriter writer(bytes);
    if (zip64) {
        writer.writeRecord(DataDescriptor64{kDataDescriptorSignature, crc, compressed, uncompressed});
    } else {
        // The short form casts the sizes to 32 bits, so zip64 must be set whenever they may not
        // fit.
        writer.writeRecord(DataDescriptor{kDataDescriptorSignature, crc, static_cast<std::uint32_t>(compressed),
                                          static_cast<std::uint32_t>(uncompressed)});
    }
    write(bytes);
}

void ZipWriter::writeCentralDirectory(const std::vector<const ZpCentralDirEntry*>& entries, const std::string& comment)
{
    // Read once so that every central header and the end record are judged against the same value.
    const std::uint64_t threshold = zip64Threshold();
    const std::uint64_t directoryOffset = m_offset;
    std::string block;
    block.reserve(64 * 1024);
    for (const ZpCentralDirEntry* entry : entries) {
        entry->write(block, threshold);
        // Headers are batched into blocks of about 60 KiB rather than written one by one.
        if (block.size() >= 60 * 1024) {
            write(block);
            block.clear();
        }
    }
    write(block);
    block.clear();
    const std::uint64_t directorySize = m_offset - directoryOffset;
    const std::uint64_t count = entries.size();

    ByteWriter writer(block);
    // Example: 70000 entries, or a directory starting at or past the threshold, needs the Zip64
    // end record.
    bool zip64 = count >= kZip64Marker16 || directorySize >= threshold || directoryOffset >= threshold;
    if (zip64) {
        const std::uint64_t recordOffset = m_offset;
        Zip64EndCentralDirectory record{};
        record.signature = kZip64EndCentralDirectorySignature;
        // The record size excludes the 12 bytes of its own signature and size field.
        record.recordSize = Zip64EndCentralDirectory::calcStructSize() - 12;
        record.versionMadeBy = kVersionMadeByUnix;
        record.versionNeeded = kVersionZip64;
        record.entriesOnThisDisk = count;
        record.totalEntries = count;
        record.centralDirectorySize = directorySize;
        record.centralDirectoryOffset = directoryOffset;
        writer.writeRecord(record);
        Zip64EndCentralDirectoryLocator locator{};
        locator.signature = kZip64EndCentralDirectoryLocatorSignature;
        locator.zip64EndOffset = recordOffset;
        locator.totalDisks = 1;
        writer.writeRecord(locator);
    }
    if (comment.size() > 0xFFFF)
        throwPackageError(kPkgErrFileTooBig, "archive comment longer than 65535 bytes");
    EndCentralDirectory end{};
    end.signature = kEndCentralDirectorySignature;
    // Values that do not fit are set to the marker so readers look for the Zip64 record.
    std::uint16_t shortCount = count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count);
    end.entriesOnThisDisk = shortCount;
    end.totalEntries = shortCount;
    end.centralDirectorySize =
        directorySize >= threshold ? kZip64Marker32 : static_cast<std::uint32_t>(directorySize);
    end.centralDirectoryOffset =
        directoryOffset >= threshold ? kZip64Marker32 : static_cast<std::uint32_t>(directoryOffset);
    end.commentLength = static_cast<std::uint16_t>(comment.size());
    writer.writeRecord(end);
    writer.writeBytes(comment);
    // The Zip64 records, the end record and the comment go out in one write.
    write(block);
}

} // namespace pkg::zip
