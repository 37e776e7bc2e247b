/*
 * Locates and parses a ZIP archive's central directory in a seekable file. read first tries an end
 * record at the very end of the file, then other end records found by searching, and keeps the
 * first one that readIfConsistent accepts. Each try fills a fresh ZpCentralDir, which is moved
 * into *this only on success, so a failed try leaves no state behind. readIfConsistent finds the
 * directory from where it ends and shifts offsets by any bytes placed before the archive.
 * readAsStated, the last resort, trusts the stored offsets and lets errors propagate. Both paths
 * end in checkLayout, which rejects entries whose data overlap or reach into the directory, and
 * sets each entry's dataLimit.
 */
#include "pkg/zip/ZpCentralDir.h"

#include <algorithm>
#include <cstring>

#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ByteReader.h"
#include "zip/EndRecordSearch.h"
#include "zip/FileWindowReader.h"

namespace pkg::zip {

namespace {

// Caps the up-front vector reservation in readCDEntries at 1 Mi entries.
constexpr std::uint64_t kMaxReserved = 1u << 20;
constexpr std::size_t kEcdSize = EndCentralDirectory::calcStructSize();
constexpr std::size_t kLocatorSize = Zip64EndCentralDirectoryLocator::calcStructSize();
constexpr std::size_t kZip64RecordSize = Zip64EndCentralDirectory::calcStructSize();
// The Zip64 record's size field counts what follows its first 12 bytes.
constexpr std::uint64_t kZip64SizeFieldEnd = 12;

} // namespace

void ZpCentralDir::read(IPkgFSFileCommon& file)
{
    if (!file.canSeek())
        throwPackageError(kPkgErrReadECD, "the file cannot seek");
    const std::uint64_t fileSize = file.size();

    // An archive without comment ends with its end record: one read.
    unsigned char raw[kEcdSize];
    // UINT64_MAX means no end record has been tried yet, so the search loop skips nothing.
    std::uint64_t triedAtEnd = UINT64_MAX;
    if (fileSize >= kEcdSize) {
        if (readFileAt(file, fileSize - kEcdSize, raw, kEcdSize) != kEcdSize)
            throwPackageError(kPkgErrReadECD);
        ByteReader reader(raw, kEcdSize);
        EndCentralDirectory record{};
        reader.readRecord(record);
        // Only an end record with a zero comment length can end the file; any other case is left
        // to the search.
        if (record.signature == kEndCentralDirectorySignature && record.commentLength == 0) {
            triedAtEnd = fileSize - kEcdSize;
            ZpCentralDir trial;
            if (trial.readIfConsistent(file, triedAtEnd, raw)) {
                *this = std::move(trial);
                return;
            }
        }
    }

    // The search may return the offset already tried, which is skipped so the same record is not
    // parsed twice.
    for (std::uint64_t offset : findExactEndRecords(file, fileSize, kMaxEndRecordsTried)) {
        if (offset == triedAtEnd)
            continue;
        if (readFileAt(file, offset, raw, kEcdSize) != kEcdSize)
            throwPackageError(kPkgErrReadECD);
        ZpCentralDir trial;
        if (trial.readIfConsistent(file, offset, raw)) {
            *this = std::move(trial);
            return;
        }
    }

    // No candidate passed the consistency checks, so the last signature is read with its stored
    // offsets and its specific error reaches the caller.
    readAsStated(file, findLastEndSignature(file, fileSize));
}

void ZpCentralDir::readAsStated(IPkgFSFileCommon& file, std::uint64_t offset)
{
    unsigned char raw[kEcdSize];
    if (readFileAt(file, offset, raw, kEcdSize) != kEcdSize)
        throwPackageError(kPkgErrReadECD);
    readEndRecordAt(file, offset, raw);
    if (needsZip64()) {
        try {
            readZip64Data(file);
        } catch (const PkgException& error) {
            // Exactly 65535 entries fit the end record as they are, and some
            // writers then add no Zip64 records. Accepted only when such a
            // directory fills the space before the end record exactly.
            if (error.getErrorCode() != kPkgErrBadZip64ECDLSignature || !mayLackZip64())
                throw;
            // totalEntries still holds the end record's count and hasZip64 stays false, so the
            // entries are read with the end record's values; any failure there rethrows the
            // original Zip64 error.
            try {
                readCDEntries(file);
            } catch (const PkgException&) {
                throw error;
            }
            // The entries must end exactly at the end record; otherwise the missing Zip64 records
            // are reported.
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
    // e.g. a directory at 1000 of size 500 with the end record at 1500.
    return onlyCountMarked() && directoryOffset + directorySize == ecdOffset;
}

bool ZpCentralDir::onlyCountMarked() const
{
    // True when only the entry count holds its marker, while both size and offset are real 32-bit
    // values.
    return ecd.totalEntries == kZip64Marker16 && ecd.centralDirectorySize != kZip64Marker32 &&
           ecd.centralDirectoryOffset != kZip64Marker32;
}

void ZpCentralDir::readEndRecordAt(IPkgFSFileCommon& file, std::uint64_t offset, const unsigned char* raw)
{
    ecdOffset = offset;
    ByteReader reader(raw, kEcdSize);
    reader.readRecord(ecd);
    // The comment directly follows the fixed record; a short read means its stated length runs
    // past the file.
    if (ecd.commentLength != 0) {
        comment.resize(ecd.commentLength);
        if (readFileAt(file, ecdOffset + kEcdSize, comment.data(), comment.size()) != comment.size())
            throwPackageError(kPkgErrReadFileComment, "archive comment");
    }
    totalEntries = ecd.totalEntries;
    directorySize = ecd.centralDirectorySize;
    directoryOffset = ecd.centralDirectoryOffset;
    // Without Zip64, the directory must end where the end record starts.
    directoryEnd = ecdOffset;
}

bool ZpCentralDir::readIfConsistent(IPkgFSFileCommon& file, std::uint64_t offset, const unsigned char* raw)
{
    try {
        readEndRecordAt(file, offset, raw);
        // Archives that span disks, or whose per-disk count differs from the total, are not taken
        // as candidates.
        if (ecd.thisDisk != 0 || ecd.centralDirectoryDisk != 0 || ecd.entriesOnThisDisk != ecd.totalEntries)
            return false;
        // A candidate that needs Zip64 must have its Zip64 records right before it, unless only
        // the entry count is marked.
        if (needsZip64() && !readZip64BeforeEndRecord(file) && !onlyCountMarked())
            return false;

        // The directory ends where the end records begin.
        if (directorySize > directoryEnd || directoryEnd - directorySize < directoryOffset)
            return false;
        // Bytes placed before the archive shift every offset: e.g. a stated directory offset of
        // 1000 with size 200 and end at 1500 gives an actual start of 1300 and a shift of 300.
        const std::uint64_t actualOffset = directoryEnd - directorySize;
        const std::uint64_t shift = actualOffset - directoryOffset;
        // The Zip64 record's stated offset must be off by the same shift as the directory's.
        if (hasZip64 && (locator.zip64EndOffset > directoryEnd || directoryEnd - locator.zip64EndOffset != shift))
            return false;
        directoryOffset = actualOffset;
        readCDEntries(file);
        // The entries must fill the directory exactly, with no bytes left over.
        if (m_parsedEnd != directoryEnd)
            return false;
        for (ZpCentralDirEntry& entry : entries) {
            // Each local header must lie before the stated directory start; this is checked before
            // the shift is added.
            if (entry.localHeaderOffset > directoryOffset - shift)
                return false;
            entry.localHeaderOffset += shift;
        }
        checkLayout();
        return true;
    } catch (const PkgException&) {
        // Not this record; the search goes on, and the final reading as
        // stated reports the failure.
        entries.clear();
        return false;
    }
}

bool ZpCentralDir::readZip64BeforeEndRecord(IPkgFSFileCommon& file)
{
    // Needs room for the locator and a fixed-size Zip64 record ahead of the end record; otherwise
    // the subtraction in statedFits would wrap.
    if (ecdOffset < kLocatorSize + kZip64RecordSize)
        return false;
    const std::uint64_t locatorOffset = ecdOffset - kLocatorSize;
    // The same buffer also holds the locator, which is read first.
    unsigned char raw[kZip64RecordSize];
    if (readFileAt(file, locatorOffset, raw, kLocatorSize) != kLocatorSize)
        return false;
    ByteReader locatorReader(raw, kLocatorSize);
    locatorReader.readRecord(locator);
    if (locator.signature != kZip64EndCentralDirectoryLocatorSignature || locator.zip64EndDisk != 0 ||
        locator.totalDisks > 1)
        return false;

    // Where the locator says, when the record found there (with data of its
    // own behind the fixed fields) ends at the locator; otherwise the fixed
    // record right before the locator, with bytes put before the archive.
    auto readRecordAt = [&](std::uint64_t recordOffset) {
        if (readFileAt(file, recordOffset, raw, kZip64RecordSize) != kZip64RecordSize)
            return false;
        ByteReader recordReader(raw, kZip64RecordSize);
        recordReader.readRecord(zip64);
        return zip64.signature == kZip64EndCentralDirectorySignature;
    };
    std::uint64_t recordOffset = locator.zip64EndOffset;
    // e.g. with the locator at 10000 and a stated record at 9900, the record's size field must be
    // 10000 - 9900 - 12 = 88 for the record to end at the locator.
    const bool statedFits = recordOffset <= locatorOffset - kZip64RecordSize && readRecordAt(recordOffset) &&
                            zip64.recordSize == locatorOffset - recordOffset - kZip64SizeFieldEnd;
    if (!statedFits) {
        recordOffset = locatorOffset - kZip64RecordSize;
        // The fallback accepts only a record with no data beyond its fixed fields, because its
        // start is derived from the fixed size.
        if (!readRecordAt(recordOffset) || zip64.recordSize != kZip64RecordSize - kZip64SizeFieldEnd)
            return false;
    }
    if (zip64.thisDisk != 0 || zip64.centralDirectoryDisk != 0 || zip64.entriesOnThisDisk != zip64.totalEntries)
        return false;
    hasZip64 = true;
    totalEntries = zip64.totalEntries;
    directorySize = zip64.centralDirectorySize;
    directoryOffset = zip64.centralDirectoryOffset;
    // The directory must end where the Zip64 record begins.
    directoryEnd = recordOffset;
    return true;
}

bool ZpCentralDir::needsZip64() const
{
    return ecd.totalEntries == kZip64Marker16 || ecd.centralDirectorySize == kZip64Marker32 ||
           ecd.centralDirectoryOffset == kZip64Marker32;
}

void ZpCentralDir::readZip64Data(IPkgFSFileCommon& file)
{
    // The locator sits right before the end record.
    if (!file.canSeek() || ecdOffset < kLocatorSize)
        throwPackageError(kPkgErrReadZip64ECDL);
    const std::uint64_t locatorOffset = ecdOffset - kLocatorSize;
    unsigned char raw[kZip64RecordSize];
    if (readFileAt(file, locatorOffset, raw, kLocatorSize) != kLocatorSize)
        throwPackageError(kPkgErrReadZip64ECDL);
    ByteReader locatorReader(raw, kLocatorSize);
    locatorReader.readRecord(locator);
    if (locator.signature != kZip64EndCentralDirectoryLocatorSignature)
        throwPackageError(kPkgErrBadZip64ECDLSignature);
    if (locator.zip64EndDisk != 0 || locator.totalDisks > 1)
        throwPackageError(kPkgErrSplitZip, "the Zip64 locator names several disks");

    // The Zip64 end record must lie wholly before the locator.
    if (locator.zip64EndOffset > locatorOffset || locatorOffset - locator.zip64EndOffset < kZip64RecordSize)
        throwPackageError(kPkgErrReadZip64ECD, "offset " + std::to_string(locator.zip64EndOffset));
    if (readFileAt(file, locator.zip64EndOffset, raw, kZip64RecordSize) != kZip64RecordSize)
        throwPackageError(kPkgErrReadZip64ECD);
    ByteReader recordReader(raw, kZip64RecordSize);
    recordReader.readRecord(zip64);
    if (zip64.signature != kZip64EndCentralDirectorySignature)
        throwPackageError(kPkgErrBadZip64ECDSignature);
    if (zip64.thisDisk != 0 || zip64.centralDirectoryDisk != 0)
        throwPackageError(kPkgErrSplitZip, "the Zip64 end record names several disks");
    hasZip64 = true;
    totalEntries = zip64.totalEntries;
    directorySize = zip64.centralDirectorySize;
    directoryOffset = zip64.centralDirectoryOffset;
    // Taken as stated, with no shift: the directory is expected to end at the Zip64 record.
    directoryEnd = locator.zip64EndOffset;
}

void ZpCentralDir::readCDEntries(IPkgFSFileCommon& file)
{
    // With Zip64, the disk numbers were already checked in the Zip64 record; otherwise the end
    // record's numbers are checked here.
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
    // Every entry takes at least one fixed header. e.g. a region ten header sizes long holds at
    // most ten entries, so a count of eleven is refused.
    if (directoryOffset > directoryEnd || (directoryEnd - directoryOffset) / kHeaderSize < totalEntries)
        throwPackageError(kPkgErrReadCDH, "the central directory cannot hold " + std::to_string(totalEntries) +
                                              " entries");
    // Room for the count plus ten, but no more up front than a plain
    // archive would need: beyond that the vector grows with entries that
    // actually parse, so a lying count cannot claim memory by itself.
    entries.reserve(static_cast<std::size_t>(std::min({totalEntries + 10, kMaxEntries, kMaxReserved})));

    // The reader is given the region from directoryOffset to directoryEnd. position() afterwards
    // is where the last entry ended, which callers compare with the expected end.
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
        // Minimum extent of an entry: the fixed local header plus the name plus the compressed
        // data. The two overflow tests catch wrapped sums, e.g. an offset near 2^64.
        std::uint64_t end = entry.localHeaderOffset + kLocalSize + entry.name.size();
        if (end < entry.localHeaderOffset || end + entry.compressedSize < end || end + entry.compressedSize > directoryOffset)
            throwPackageError(kPkgErrBadLFHSize, "entry \"" + entry.name + "\" runs into the central directory");
        spans.push_back({entry.localHeaderOffset, end + entry.compressedSize, i});
    }
    // Sorted by start so that only neighbours need comparing; two entries at the same offset
    // always overlap, because every span is longer than zero.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i - 1].end > spans[i].start)
            throwPackageError(kPkgErrBadLFHSize, "entries \"" + entries[spans[i - 1].index].name + "\" and \"" +
                                                     entries[spans[i].index].name + "\" overlap");
        // An entry's data may run up to the next local header: e.g. spans starting at 0 and 100
        // give the first a limit of 100. The last entry is limited by the directory start.
        entries[spans[i - 1].index].dataLimit = spans[i].start;
    }
    if (!spans.empty())
        entries[spans.back().index].dataLimit = directoryOffset;
}

} // namespace pkg::zip
