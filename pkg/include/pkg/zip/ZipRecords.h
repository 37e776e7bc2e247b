#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pkg::zip {

inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralDirHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndCentralDirectorySignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndCentralDirectorySignature = 0x06064b50;
inline constexpr std::uint32_t kZip64EndCentralDirectoryLocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
// The first four bytes of a split archive: "PK", 7, 8.
inline constexpr std::uint32_t kSplitArchiveMarker = 0x08074b50;

inline constexpr std::uint16_t kExtraIdZip64 = 0x0001;
inline constexpr std::uint16_t kExtraId2705 = 0x2705;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUTF8 = 0x0800;

// Values at or above these do not fit the classic records.
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFFu;

// Version numbers written: 1.0 (stored), 2.0 (deflate, folders), 4.5 (Zip64);
// "made by" is Unix (3) with format version 4.5.
inline constexpr std::uint16_t kVersionStored = 10;
inline constexpr std::uint16_t kVersionDeflated = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;
inline constexpr std::uint16_t kVersionMadeByUnix = (3u << 8) | 45u;

// Little-endian file order to host order and back (the same operation).
template <class T>
constexpr T littleEndian(T value)
{
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
        return value;
    } else {
        T result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            result = static_cast<T>((result << 8) | (value & 0xFF));
            value = static_cast<T>(value >> 8);
        }
        return result;
    }
}

// The on-disk records, laid out byte for byte as in the file. Reading copies
// calcStructSize() raw bytes into a record and calls byteswap(); writing
// byte-swaps a copy and writes its bytes.
#pragma pack(push, 1)

struct LocalFileHeader {
    std::uint32_t signature;
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t dosTime;
    std::uint16_t dosDate;
    std::uint32_t crc32;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
    std::uint16_t nameLength;
    std::uint16_t extraLength;

    static constexpr std::size_t calcStructSize() { return 30; }
    void byteswap();
};

struct CentralDirHeader {
    std::uint32_t signature;
    std::uint16_t versionMadeBy;
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t dosTime;
    std::uint16_t dosDate;
    std::uint32_t crc32;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
    std::uint16_t nameLength;
    std::uint16_t extraLength;
    std::uint16_t commentLength;
    std::uint16_t diskNumberStart;
    std::uint16_t internalAttributes;
    std::uint32_t externalAttributes;
    std::uint32_t localHeaderOffset;

    static constexpr std::size_t calcStructSize() { return 46; }
    void byteswap();
};

struct EndCentralDirectory {
    std::uint32_t signature;
    std::uint16_t thisDisk;
    std::uint16_t centralDirectoryDisk;
    std::uint16_t entriesOnThisDisk;
    std::uint16_t totalEntries;
    std::uint32_t centralDirectorySize;
    std::uint32_t centralDirectoryOffset;
    std::uint16_t commentLength;

    static constexpr std::size_t calcStructSize() { return 22; }
    void byteswap();
};

struct Zip64EndCentralDirectory {
    std::uint32_t signature;
    std::uint64_t recordSize;  // of what follows this field
    std::uint16_t versionMadeBy;
    std::uint16_t versionNeeded;
    std::uint32_t thisDisk;
    std::uint32_t centralDirectoryDisk;
    std::uint64_t entriesOnThisDisk;
    std::uint64_t totalEntries;
    std::uint64_t centralDirectorySize;
    std::uint64_t centralDirectoryOffset;

    static constexpr std::size_t calcStructSize() { return 56; }
    void byteswap();
};

struct Zip64EndCentralDirectoryLocator {
    std::uint32_t signature;
    std::uint32_t zip64EndDisk;
    std::uint64_t zip64EndOffset;
    std::uint32_t totalDisks;

    static constexpr std::size_t calcStructSize() { return 20; }
    void byteswap();
};

struct ExtraDataHeader {
    std::uint16_t id;
    std::uint16_t dataSize;

    static constexpr std::size_t calcStructSize() { return 4; }
    void byteswap();
};

// Extra field 0x0001 as written into local headers: both sizes.
struct Zip64LocalExtendedInfo {
    ExtraDataHeader header;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;

    static constexpr std::size_t calcStructSize() { return 4 + 16; }
    void byteswap();
};

// Mac file type and creator; kept in file order (they are four-character codes).
struct FileTypeAndCreator_2705 {
    std::uint8_t fileType[4];
    std::uint8_t creator[4];

    static constexpr std::size_t calcStructSize() { return 8; }
    void byteswap() {}
};

// Extra field 0x2705: the tag "ZPIT" and the Mac type and creator.
struct ExtraData_2705 {
    ExtraDataHeader header;
    char tag[4];
    FileTypeAndCreator_2705 typeAndCreator;

    static constexpr std::size_t calcStructSize() { return 4 + 4 + 8; }
    void byteswap();
};

// The record after an entry's data when its local header could not hold
// the sizes (written with its optional signature).
struct DataDescriptor {
    std::uint32_t signature;
    std::uint32_t crc32;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;

    static constexpr std::size_t calcStructSize() { return 16; }
    void byteswap();
};

struct DataDescriptor64 {
    std::uint32_t signature;
    std::uint32_t crc32;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;

    static constexpr std::size_t calcStructSize() { return 24; }
    void byteswap();
};

#pragma pack(pop)

static_assert(sizeof(LocalFileHeader) == LocalFileHeader::calcStructSize());
static_assert(sizeof(CentralDirHeader) == CentralDirHeader::calcStructSize());
static_assert(sizeof(EndCentralDirectory) == EndCentralDirectory::calcStructSize());
static_assert(sizeof(Zip64EndCentralDirectory) == Zip64EndCentralDirectory::calcStructSize());
static_assert(sizeof(Zip64EndCentralDirectoryLocator) == Zip64EndCentralDirectoryLocator::calcStructSize());
static_assert(sizeof(ExtraDataHeader) == ExtraDataHeader::calcStructSize());
static_assert(sizeof(Zip64LocalExtendedInfo) == Zip64LocalExtendedInfo::calcStructSize());
static_assert(sizeof(ExtraData_2705) == ExtraData_2705::calcStructSize());
static_assert(sizeof(DataDescriptor) == DataDescriptor::calcStructSize());
static_assert(sizeof(DataDescriptor64) == DataDescriptor64::calcStructSize());

} // namespace pkg::zip
