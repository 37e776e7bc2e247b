#include "pkg/zip/ZpCentralDir.h"

#include <algorithm>
#include <cstring>

#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ByteReader.h"
#include "zip/FileWindowReader.h"

namespace pkg::zip {

namespace {

constexpr std::size_t kSearchBlock = 4096;
constexpr std::uint64_t kMaxReserved = 1u << 20;
constexpr std::size_t kSignatureOverlap = 3;

std::size_t readAt(IPkgFSFileCommon& file, std::uint64_t offset, void* target, std::size_t count)
{
    file.seek(offset);
    auto* out = static_cast<char*>(target);
    std::size_t done = 0;
    while (done < count) {
        std::size_t got = file.read(out + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool isEndSignatureAt(const unsigned char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return littleEndian(value) == kEndCentralDirectorySignature;
}

} // namespace

void ZpCentralDir::read(IPkgFSFileCommon& file)
{
    readECD(file);
    if (needsZip64()) {
        try {
            readZip64Data(file);
        } catch (const PkgException& error) {
            // Exactly 65535 entries fit the end record as they are, and some
            // writers then add no Zip64 records. Accepted only when such a
            // directory fills the space before the end record exactly.
            if (error.getErrorCode() != kPkgErrBadZip64ECDLSignature || !mayLackZip64())
                throw;
            try {
                readCDEntries(file);
            } catch (const PkgException&) {
                throw error;
            }
            if (m_parsedEnd != ecdOffset)
                throw error;
            checkLayout();
            return;
        }
    }
    readCDEntries(file);
    checkLayout();
}

bool ZpCentralDir::mayLackZip64() const
{
    return ecd.totalEntries == kZip64Marker16 && ecd.centralDirectorySize != kZip64Marker32 &&
           ecd.centralDirectoryOffset != kZip64Marker32 &&
           directoryOffset + directorySize == ecdOffset;
}

void ZpCentralDir::readECD(IPkgFSFileCommon& file)
{
    if (!file.canSeek())
        throwPackageError(kPkgErrReadECD, "the file cannot seek");
    const std::uint64_t fileSize = file.size();
    constexpr std::size_t kEcdSize = EndCentralDirectory::calcStructSize();

    // An archive without comment ends with its end record: one read.
    bool found = false;
    unsigned char raw[kEcdSize];
    if (fileSize >= kEcdSize) {
        if (readAt(file, fileSize - kEcdSize, raw, kEcdSize) != kEcdSize)
            throwPackageError(kPkgErrReadECD);
        if (isEndSignatureAt(raw)) {
            ecdOffset = fileSize - kEcdSize;
            found = true;
        }
    }

    // Otherwise search backwards through the whole file, in blocks that
    // overlap by three bytes so that a signature split between two blocks is
    // seen. A signature with fewer than 22 bytes behind it cannot start the
    // record and is passed over.
    if (!found) {
        std::vector<unsigned char> block(kSearchBlock);
        std::uint64_t blockEnd = fileSize;
        while (!found) {
            std::uint64_t blockStart = blockEnd > kSearchBlock ? blockEnd - kSearchBlock : 0;
            std::size_t length = static_cast<std::size_t>(blockEnd - blockStart);
            if (length < 4)
                throwPackageError(kPkgErrFindECD);
            if (readAt(file, blockStart, block.data(), length) != length)
                throwPackageError(kPkgErrReadECD);
            for (std::size_t i = length - 4 + 1; i-- > 0;) {
                if (isEndSignatureAt(block.data() + i) && fileSize - (blockStart + i) >= kEcdSize) {
                    ecdOffset = blockStart + i;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
            if (blockStart == 0)
                throwPackageError(kPkgErrFindECD);
            blockEnd = blockStart + kSignatureOverlap;
        }
        if (readAt(file, ecdOffset, raw, kEcdSize) != kEcdSize)
            throwPackageError(kPkgErrReadECD);
    }

    ByteReader reader(raw, kEcdSize);
    reader.readRecord(ecd);
    if (ecd.commentLength != 0) {
        comment.resize(ecd.commentLength);
        if (readAt(file, ecdOffset + kEcdSize, comment.data(), comment.size()) != comment.size())
            throwPackageError(kPkgErrReadFileComment, "archive comment");
    }
    totalEntries = ecd.totalEntries;
    directorySize = ecd.centralDirectorySize;
    directoryOffset = ecd.centralDirectoryOffset;
    directoryEnd = ecdOffset;
}

bool ZpCentralDir::needsZip64() const
{
    return ecd.totalEntries == kZip64Marker16 || ecd.centralDirectorySize == kZip64Marker32 ||
           ecd.centralDirectoryOffset == kZip64Marker32;
}

void ZpCentralDir::readZip64Data(IPkgFSFileCommon& file)
{
    constexpr std::size_t kLocatorSize = Zip64EndCentralDirectoryLocator::calcStructSize();
    constexpr std::size_t kRecordSize = Zip64EndCentralDirectory::calcStructSize();
    // The locator sits right before the end record.
    if (!file.canSeek() || ecdOffset < kLocatorSize)
        throwPackageError(kPkgErrReadZip64ECDL);
    const std::uint64_t locatorOffset = ecdOffset - kLocatorSize;
    unsigned char raw[kRecordSize];
    if (readAt(file, locatorOffset, raw, kLocatorSize) != kLocatorSize)
        throwPackageError(kPkgErrReadZip64ECDL);
    ByteReader locatorReader(raw, kLocatorSize);
    locatorReader.readRecord(locator);
    if (locator.signature != kZip64EndCentralDirectoryLocatorSignature)
        throwPackageError(kPkgErrBadZip64ECDLSignature);
    if (locator.zip64EndDisk != 0 || locator.totalDisks > 1)
        throwPackageError(kPkgErrSplitZip, "the Zip64 locator names several disks");

    // The Zip64 end record must lie wholly before the locator.
    if (locator.zip64EndOffset > locatorOffset || locatorOffset - locator.zip64EndOffset < kRecordSize)
        throwPackageError(kPkgErrReadZip64ECD, "offset " + std::to_string(locator.zip64EndOffset));
    if (readAt(file, locator.zip64EndOffset, raw, kRecordSize) != kRecordSize)
        throwPackageError(kPkgErrReadZip64ECD);
    ByteReader recordReader(raw, kRecordSize);
    recordReader.readRecord(zip64);
    if (zip64.signature != kZip64EndCentralDirectorySignature)
        throwPackageError(kPkgErrBadZip64ECDSignature);
    if (zip64.thisDisk != 0 || zip64.centralDirectoryDisk != 0)
        throwPackageError(kPkgErrSplitZip, "the Zip64 end record names several disks");
    hasZip64 = true;
    totalEntries = zip64.totalEntries;
    directorySize = zip64.centralDirectorySize;
    directoryOffset = zip64.centralDirectoryOffset;
    directoryEnd = locator.zip64EndOffset;
}

void ZpCentralDir::readCDEntries(IPkgFSFileCommon& file)
{
    if (!hasZip64 && (ecd.thisDisk != 0 || ecd.centralDirectoryDisk != 0))
        throwPackageError(kPkgErrSplitZip, "the end record names several disks");
    if (totalEntries > kMaxEntries)
        throwPackageIOError(kPkgErrTooManyCDEntries, std::to_string(totalEntries) + " entries");

    entries.clear();
    if (totalEntries == 0)
        return;
    // A count the directory region cannot hold is a lie: refuse it before
    // reserving room for it.
    constexpr std::uint64_t kHeaderSize = CentralDirHeader::calcStructSize();
    if (directoryOffset > directoryEnd || (directoryEnd - directoryOffset) / kHeaderSize < totalEntries)
        throwPackageError(kPkgErrReadCDH, "the central directory cannot hold " + std::to_string(totalEntries) +
                                              " entries");
    // Room for the count plus ten, but no more up front than a plain
    // archive would need: beyond that the vector grows with entries that
    // actually parse, so a lying count cannot claim memory by itself.
    entries.reserve(static_cast<std::size_t>(std::min({totalEntries + 10, kMaxEntries, kMaxReserved})));

    FileWindowReader reader(file, directoryOffset, directoryEnd);
    for (std::uint64_t i = 0; i < totalEntries; ++i) {
        entries.emplace_back();
        entries.back().read(reader);
    }
    m_parsedEnd = reader.position();
}

void ZpCentralDir::checkLayout()
{
    struct Span {
        std::uint64_t start;
        std::uint64_t end;  // lower bound of the end: local extra field unknown here
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    constexpr std::uint64_t kLocalSize = LocalFileHeader::calcStructSize();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZpCentralDirEntry& entry = entries[i];
        std::uint64_t end = entry.localHeaderOffset + kLocalSize + entry.name.size();
        if (end < entry.localHeaderOffset || end + entry.compressedSize < end || end + entry.compressedSize > directoryOffset)
            throwPackageError(kPkgErrBadLFHSize, "entry \"" + entry.name + "\" runs into the central directory");
        spans.push_back({entry.localHeaderOffset, end + entry.compressedSize, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i - 1].end > spans[i].start)
            throwPackageError(kPkgErrBadLFHSize, "entries \"" + entries[spans[i - 1].index].name + "\" and \"" +
                                                     entries[spans[i].index].name + "\" overlap");
        entries[spans[i - 1].index].dataLimit = spans[i].start;
    }
    if (!spans.empty())
        entries[spans.back().index].dataLimit = directoryOffset;
}

} // namespace pkg::zip
