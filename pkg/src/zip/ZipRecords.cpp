/*
 * Converts packed ZIP records in place between the file's little-endian layout and host order by
 * replacing each field with littleEndian of itself. Records that embed other records convert those
 * through their own byteswap.
 */
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

// Fields of packed records are swapped by value: binding references to
// packed members is not allowed.
#define PKG_SWAP(field) field = littleEndian(field)

// Only the fields listed here are converted, so a field added to a record must also be added to
// its byteswap.
void LocalFileHeader::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(versionNeeded);
    PKG_SWAP(flags);
    PKG_SWAP(method);
    PKG_SWAP(dosTime);
    PKG_SWAP(dosDate);
    PKG_SWAP(crc32);
    PKG_SWAP(compressedSize);
    PKG_SWAP(uncompressedSize);
    PKG_SWAP(nameLength);
    PKG_SWAP(extraLength);
}

void CentralDirHeader::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(versionMadeBy);
    PKG_SWAP(versionNeeded);
    PKG_SWAP(flags);
    PKG_SWAP(method);
    PKG_SWAP(dosTime);
    PKG_SWAP(dosDate);
    PKG_SWAP(crc32);
    PKG_SWAP(compressedSize);
    PKG_SWAP(uncompressedSize);
    PKG_SWAP(nameLength);
    PKG_SWAP(extraLength);
    PKG_SWAP(commentLength);
    PKG_SWAP(diskNumberStart);
    PKG_SWAP(internalAttributes);
    PKG_SWAP(externalAttributes);
    PKG_SWAP(localHeaderOffset);
}

void EndCentralDirectory::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(thisDisk);
    PKG_SWAP(centralDirectoryDisk);
    PKG_SWAP(entriesOnThisDisk);
    PKG_SWAP(totalEntries);
    PKG_SWAP(centralDirectorySize);
    PKG_SWAP(centralDirectoryOffset);
    PKG_SWAP(commentLength);
}

void Zip64EndCentralDirectory::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(recordSize);
    PKG_SWAP(versionMadeBy);
    PKG_SWAP(versionNeeded);
    PKG_SWAP(thisDisk);
    PKG_SWAP(centralDirectoryDisk);
    PKG_SWAP(entriesOnThisDisk);
    PKG_SWAP(totalEntries);
    PKG_SWAP(centralDirectorySize);
    PKG_SWAP(centralDirectoryOffset);
}

void Zip64EndCentralDirectoryLocator::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(zip64EndDisk);
    PKG_SWAP(zip64EndOffset);
    PKG_SWAP(totalDisks);
}

void ExtraDataHeader::byteswap()
{
    PKG_SWAP(id);
    PKG_SWAP(dataSize);
}

// The embedded extra-data header is converted first, then the two sizes that follow it.
void Zip64LocalExtendedInfo::byteswap()
{
    header.byteswap();
    PKG_SWAP(uncompressedSize);
    PKG_SWAP(compressedSize);
}

// ExtraData_2705 is converted through its header and through its typeAndCreator member's own
// byteswap.
void ExtraData_2705::byteswap()
{
    header.byteswap();
    typeAndCreator.byteswap();
}

void DataDescriptor::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(crc32);
    PKG_SWAP(compressedSize);
    PKG_SWAP(uncompressedSize);
}

// The macro assigns by value, so the same lines work whatever the widths of these fields.
void DataDescriptor64::byteswap()
{
    PKG_SWAP(signature);
    PKG_SWAP(crc32);
    PKG_SWAP(compressedSize);
    PKG_SWAP(uncompressedSize);
}

#undef PKG_SWAP

} // namespace pkg::zip
