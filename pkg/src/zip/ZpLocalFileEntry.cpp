/*
 * Reads and builds ZIP local file headers. read seeks to an offset and parses the header, name and
 * extra field, taking 64-bit sizes only from a Zip64 record that holds exactly both sizes.
 * forEntry derives a new header from a central directory entry and reserves a Zip64 record up
 * front when asked to, or when known sizes need it. setSizes fills in the CRC and sizes once they
 * are known, rewriting that record in place, and serialize emits the header, name and extra field.
 */
#include "pkg/zip/ZpLocalFileEntry.h"

#include <algorithm>

#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ByteReader.h"
#include "pkg/zip/ZpCentralDirEntry.h"

namespace pkg::zip {

namespace {

bool readFully(IPkgFSFileCommon& file, void* target, std::size_t count)
{
    auto* out = static_cast<char*>(target);
    std::size_t done = 0;
    while (done < count) {
        std::size_t got = file.read(out + done, count - done);
        // A zero-byte read is taken as end of file or failure; without this check the loop would
        // spin.
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

void ZpLocalFileEntry::read(IPkgFSFileCommon& file, std::uint64_t offset)
{
    // Seeks itself, so the file position before the call does not matter.
    file.seek(offset);
    unsigned char raw[LocalFileHeader::calcStructSize()];
    if (!readFully(file, raw, sizeof raw))
        throwPackageError(kPkgErrReadCDH, "local header at offset " + std::to_string(offset));
    ByteReader bytes(raw, sizeof raw);
    bytes.readRecord(header);
    if (header.signature != kLocalFileHeaderSignature)
        throwPackageError(kPkgErrBadLFHSignature, "at offset " + std::to_string(offset));
    name.resize(header.nameLength);
    if (!readFully(file, name.data(), name.size()))
        throwPackageError(kPkgErrReadFileName, "local header at offset " + std::to_string(offset));
    extra.resize(header.extraLength);
    if (!readFully(file, extra.data(), extra.size()))
        throwPackageError(kPkgErrReadExtraField, "local header at offset " + std::to_string(offset));
    parseExtra();
}

void ZpLocalFileEntry::parseExtra()
{
    ByteReader reader(extra.data(), extra.size());
    while (reader.remaining() >= ExtraDataHeader::calcStructSize()) {
        ExtraDataHeader field{};
        reader.readRecord(field);
        if (field.dataSize > reader.remaining())
            break;
        std::string_view data = reader.readView(field.dataSize);
        // Only a Zip64 record of exactly both sizes is taken.
        if (field.id == kExtraIdZip64 && data.size() == 16) {
            // The 16 bytes are the uncompressed size, then the compressed size; records of other
            // lengths leave hasZip64Sizes as it was.
            ByteReader values(data.data(), data.size());
            zip64UncompressedSize = values.readU64();
            zip64CompressedSize = values.readU64();
            hasZip64Sizes = true;
        }
    }
}

ZpLocalFileEntry ZpLocalFileEntry::forEntry(const ZpCentralDirEntry& entry, bool sizesKnown, bool reserveZip64,
                                            std::uint64_t zip64Threshold)
{
    ZpLocalFileEntry local;
    LocalFileHeader& h = local.header;
    h.signature = kLocalFileHeaderSignature;
    h.versionNeeded = entry.header.versionNeeded;
    h.flags = entry.header.flags;
    h.method = entry.header.method;
    h.dosTime = entry.header.dosTime;
    h.dosDate = entry.header.dosDate;
    local.name = entry.name;
    // Reserving the record ahead of time lets sizes learned only after the data is written still
    // go into a Zip64 record, without changing the header's length.
    bool needsZip64 = reserveZip64 ||
        (sizesKnown && (entry.uncompressedSize >= zip64Threshold || entry.compressedSize >= zip64Threshold));
    if (needsZip64) {
        Zip64LocalExtendedInfo info{};
        // The 16-byte body holds zero sizes until setSizes overwrites them.
        info.header = ExtraDataHeader{kExtraIdZip64, 16};
        ByteWriter writer(local.extra);
        writer.writeRecord(info);
        local.hasZip64Sizes = true;
        if (h.versionNeeded < kVersionZip64)
            h.versionNeeded = kVersionZip64;
        h.compressedSize = kZip64Marker32;
        h.uncompressedSize = kZip64Marker32;
    }
    h.nameLength = static_cast<std::uint16_t>(local.name.size());
    h.extraLength = static_cast<std::uint16_t>(local.extra.size());
    // The result can be ignored here: known sizes at or above the threshold have already caused
    // the Zip64 record to be reserved, so setSizes cannot refuse them.
    if (sizesKnown)
        local.setSizes(entry.header.crc32, entry.compressedSize, entry.uncompressedSize, zip64Threshold);
    return local;
}

bool ZpLocalFileEntry::setSizes(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed,
                                std::uint64_t zip64Threshold)
{
    header.crc32 = crc;
    if (hasZip64Sizes) {
        // With the Zip64 record present both header fields hold the marker.
        header.compressedSize = kZip64Marker32;
        header.uncompressedSize = kZip64Marker32;
        zip64CompressedSize = compressed;
        zip64UncompressedSize = uncompressed;
        Zip64LocalExtendedInfo info{};
        info.header = ExtraDataHeader{kExtraIdZip64, 16};
        info.uncompressedSize = uncompressed;
        info.compressedSize = compressed;
        std::string bytes;
        ByteWriter writer(bytes);
        writer.writeRecord(info);
        // Overwrites the leading bytes of extra, where forEntry places the Zip64 record, so the
        // extra length stays the same.
        extra.replace(0, bytes.size(), bytes);
        return true;
    }
    // Without a reserved record, a size at or above the threshold cannot be stored: the method
    // returns false with the sizes untouched, but the CRC has already been written.
    if (compressed >= zip64Threshold || uncompressed >= zip64Threshold)
        return false;
    header.compressedSize = static_cast<std::uint32_t>(compressed);
    header.uncompressedSize = static_cast<std::uint32_t>(uncompressed);
    return true;
}

std::string ZpLocalFileEntry::serialize() const
{
    std::string out;
    out.reserve(recordSize());
    ByteWriter writer(out);
    writer.writeRecord(header);
    writer.writeBytes(name);
    writer.writeBytes(extra);
    return out;
}

} // namespace pkg::zip
