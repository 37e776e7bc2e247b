/*
 * Parses and rebuilds one central directory header together with its name, extra field and
 * comment. read fills the raw header, then copies the sizes and the local header offset into
 * 64-bit fields, which parseExtra may replace from a Zip64 record. write does the reverse,
 * choosing between 32-bit header values and a Zip64 record by zip64Threshold. The 2705 extra
 * record, tagged by kTag2705, carries the bytes kept in macTypeCreator, and the Unix file type and
 * permission bits are read from the external attributes.
 */
#include "pkg/zip/ZpCentralDirEntry.h"

#include <algorithm>
#include <cstring>

#include "pkg/PackageException.h"
#include "pkg/zip/ByteReader.h"
#include "zip/FileWindowReader.h"

namespace pkg::zip {

namespace {

constexpr unsigned kUnixFileTypeMask = 0170000;
constexpr unsigned kUnixSymbolicLink = 0120000;
// In the ZIP format, host byte 3 in versionMadeBy means Unix; only then do the upper 16 bits of
// externalAttributes hold a Unix st_mode.
constexpr std::uint16_t kHostUnix = 3;
constexpr std::string_view kTag2705 = "ZPIT";

} // namespace

bool ZpCentralDirEntry::isSymbolicLink() const
{
    if ((header.versionMadeBy >> 8) != kHostUnix)
        return false;
    // e.g. attributes of 0120777 << 16 give type bits 0120000, a symbolic link.
    return ((header.externalAttributes >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink;
}

unsigned ZpCentralDirEntry::unixMode() const
{
    if ((header.versionMadeBy >> 8) != kHostUnix)
        return 0;
    // Permission, setuid, setgid and sticky bits; 0 for archives made on other hosts.
    return (header.externalAttributes >> 16) & 07777;
}

void ZpCentralDirEntry::read(FileWindowReader& reader)
{
    unsigned char raw[CentralDirHeader::calcStructSize()];
    if (!reader.read(raw, sizeof raw))
        throwPackageError(kPkgErrReadCDH);
    ByteReader bytes(raw, sizeof raw);
    bytes.readRecord(header);
    if (header.signature != kCentralDirHeaderSignature)
        throwPackageError(kPkgErrBadCDHSignature);

    // Name, extra and comment follow the fixed header in this order; a short read of any of them
    // throws with its own code.
    name.resize(header.nameLength);
    if (!reader.read(name.data(), name.size()))
        throwPackageError(kPkgErrReadFileName);
    extra.resize(header.extraLength);
    if (!reader.read(extra.data(), extra.size()))
        throwPackageError(kPkgErrReadExtraField);
    comment.resize(header.commentLength);
    if (!reader.read(comment.data(), comment.size()))
        throwPackageError(kPkgErrReadFileComment);

    // The 32-bit values come first; parseExtra overrides those that hold the Zip64 marker.
    uncompressedSize = header.uncompressedSize;
    compressedSize = header.compressedSize;
    localHeaderOffset = header.localHeaderOffset;
    parseExtra();
}

void ZpCentralDirEntry::parseExtra()
{
    ByteReader reader(extra.data(), extra.size());
    while (reader.remaining() >= ExtraDataHeader::calcStructSize()) {
        ExtraDataHeader field{};
        reader.readRecord(field);
        // A record whose declared size runs past the extra field is clipped to what remains; it is
        // still examined and then ends the walk.
        std::string_view data = reader.readView(std::min<std::size_t>(field.dataSize, reader.remaining()));
        if (field.id == kExtraIdZip64) {
            // Only the values whose header field holds the marker are present,
            // in this order; one that would run past the field is not taken.
            ByteReader values(data.data(), data.size());
            // e.g. with only compressedSize marked, the record's first 8 bytes are the compressed
            // size.
            if (header.uncompressedSize == kZip64Marker32 && values.remaining() >= 8)
                uncompressedSize = values.readU64();
            if (header.compressedSize == kZip64Marker32 && values.remaining() >= 8)
                compressedSize = values.readU64();
            if (header.localHeaderOffset == kZip64Marker32 && values.remaining() >= 8)
                localHeaderOffset = values.readU64();
        } else if (field.id == kExtraId2705) {
            // Requires the 4-byte tag followed by 8 bytes, which are kept unchanged.
            if (data.size() >= 12 && data.substr(0, 4) == kTag2705)
                macTypeCreator = std::string(data.substr(4, 8));
        }
        if (data.size() < field.dataSize)
            break;
    }
}

void ZpCentralDirEntry::setMacTypeCreator(const std::string& bytes)
{
    // Any other length clears the value, so write then emits no 2705 record.
    macTypeCreator = bytes.size() == FileTypeAndCreator_2705::calcStructSize() ? bytes : std::string();
}

void ZpCentralDirEntry::write(std::string& out, std::uint64_t zip64Threshold) const
{
    // Rebuild the extra field: fresh Zip64 and 2705 records, other records kept.
    std::string newExtra;
    ByteWriter extraWriter(newExtra);
    CentralDirHeader record = header;
    record.signature = kCentralDirHeaderSignature;

    std::string zip64Values;
    ByteWriter zip64Writer(zip64Values);
    record.uncompressedSize = static_cast<std::uint32_t>(uncompressedSize);
    record.compressedSize = static_cast<std::uint32_t>(compressedSize);
    record.localHeaderOffset = static_cast<std::uint32_t>(localHeaderOffset);
    // The test is >=, so a value equal to the threshold also moves to the Zip64 record; values
    // below it go into the 32-bit header fields.
    if (uncompressedSize >= zip64Threshold) {
        record.uncompressedSize = kZip64Marker32;
        zip64Writer.writeU64(uncompressedSize);
    }
    if (compressedSize >= zip64Threshold) {
        record.compressedSize = kZip64Marker32;
        zip64Writer.writeU64(compressedSize);
    }
    if (localHeaderOffset >= zip64Threshold) {
        record.localHeaderOffset = kZip64Marker32;
        zip64Writer.writeU64(localHeaderOffset);
    }
    if (!zip64Values.empty()) {
        extraWriter.writeRecord(ExtraDataHeader{kExtraIdZip64, static_cast<std::uint16_t>(zip64Values.size())});
        extraWriter.writeBytes(zip64Values);
        if (record.versionNeeded < kVersionZip64)
            record.versionNeeded = kVersionZip64;
    }
    if (!macTypeCreator.empty()) {
        ExtraData_2705 field{};
        // The body is the 4-byte tag followed by 8 bytes of macTypeCreator.
        field.header = ExtraDataHeader{kExtraId2705, 12};
        std::memcpy(field.tag, kTag2705.data(), 4);
        std::memcpy(&field.typeAndCreator, macTypeCreator.data(), 8);
        extraWriter.writeRecord(field);
    }
    ByteReader old(extra.data(), extra.size());
    while (old.remaining() >= ExtraDataHeader::calcStructSize()) {
        ExtraDataHeader field{};
        old.readRecord(field);
        // A truncated old record ends the copy.
        if (field.dataSize > old.remaining())
            break;
        std::string_view data = old.readView(field.dataSize);
        // Old Zip64 and 2705 records are dropped, since fresh ones were written above.
        if (field.id == kExtraIdZip64 || field.id == kExtraId2705)
            continue;
        // Copying stops at the first old record that would push the field past 0xFFFF bytes, the
        // most a 16-bit length can express; all later records are dropped too.
        if (newExtra.size() + 4 + data.size() > 0xFFFF)
            break;
        extraWriter.writeRecord(field);
        extraWriter.writeBytes(data);
    }

    if (name.size() > 0xFFFF || comment.size() > 0xFFFF || newExtra.size() > 0xFFFF)
        throwPackageError(kPkgErrFileTooBig, "entry name, comment or extra field too long: " + name);
    record.nameLength = static_cast<std::uint16_t>(name.size());
    record.extraLength = static_cast<std::uint16_t>(newExtra.size());
    record.commentLength = static_cast<std::uint16_t>(comment.size());
    record.diskNumberStart = 0;

    ByteWriter writer(out);
    writer.writeRecord(record);
    writer.writeBytes(name);
    writer.writeBytes(newExtra);
    writer.writeBytes(comment);
}

} // namespace pkg::zip
