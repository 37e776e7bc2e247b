/*
 * Finds the zip end-of-central-directory record by scanning file bytes backwards for its
 * signature. One search keeps only records whose comment length ends exactly at the end of the
 * file; the other takes the last signature anywhere that has room for a whole record behind it.
 * Both read through readFileAt, which seeks first and then loops over short reads.
 */
#include "zip/EndRecordSearch.h"

#include <cstring>

#include "pkg/PackageException.h"
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

namespace {

constexpr std::size_t kSearchBlock = 4096;
constexpr std::size_t kSignatureOverlap = 3;
constexpr std::size_t kEndRecordSize = EndCentralDirectory::calcStructSize();
constexpr std::size_t kCommentLengthField = 20;
// The farthest from the end a record can start: the 22-byte record plus a comment of up to 65535
// bytes.
constexpr std::uint64_t kLongestTail = kEndRecordSize + 0xFFFF;

bool isEndSignatureAt(const unsigned char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return littleEndian(value) == kEndCentralDirectorySignature;
}

// The comment length is the 16-bit little-endian field at offset 20 of the record.
std::uint16_t commentLengthAt(const unsigned char* record)
{
    std::uint16_t value;
    std::memcpy(&value, record + kCommentLengthField, 2);
    return littleEndian(value);
}

} // namespace

std::size_t readFileAt(IPkgFSFileCommon& file, std::uint64_t offset, void* target, std::size_t count)
{
    file.seek(offset);
    auto* out = static_cast<char*>(target);
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so it is repeated until the count is met. A zero
    // return ends the loop, so the result is short at end of file.
    while (done < count) {
        std::size_t got = file.read(out + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::vector<std::uint64_t> findExactEndRecords(IPkgFSFileCommon& file, std::uint64_t fileSize, std::size_t limit)
{
    std::vector<std::uint64_t> found;
    if (fileSize < kEndRecordSize || limit == 0)
        return found;
    const std::uint64_t tailStart = fileSize > kLongestTail ? fileSize - kLongestTail : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(fileSize - tailStart));
    if (readFileAt(file, tailStart, tail.data(), tail.size()) != tail.size())
        throwPackageError(kPkgErrReadECD);
    // Walks from the last start that leaves room for a whole record back towards the start of the
    // tail. For a 100-byte file with no comment, i starts at 78, and the record there matches
    // because 100 - 78 - 22 = 0.
    for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        const unsigned char* record = tail.data() + i;
        if (isEndSignatureAt(record) && commentLengthAt(record) == tail.size() - i - kEndRecordSize) {
            found.push_back(tailStart + i);
            if (found.size() == limit)
                break;
        }
    }
    return found;
}

std::uint64_t findLastEndSignature(IPkgFSFileCommon& file, std::uint64_t fileSize)
{
    std::vector<unsigned char> block(kSearchBlock);
    std::uint64_t blockEnd = fileSize;
    for (;;) {
        const std::uint64_t blockStart = blockEnd > kSearchBlock ? blockEnd - kSearchBlock : 0;
        const std::size_t length = static_cast<std::size_t>(blockEnd - blockStart);
        // Reached when the file is shorter than four bytes and so cannot hold a signature.
        if (length < 4)
            throwPackageError(kPkgErrFindECD);
        if (readFileAt(file, blockStart, block.data(), length) != length)
            throwPackageError(kPkgErrReadECD);
        for (std::size_t i = length - 4 + 1; i-- > 0;) {
            // A signature with fewer than 22 bytes behind it cannot start the record.
            if (isEndSignatureAt(block.data() + i) && fileSize - (blockStart + i) >= kEndRecordSize)
                return blockStart + i;
        }
        if (blockStart == 0)
            throwPackageError(kPkgErrFindECD);
        // The next block ends three bytes inside this one. For fileSize 10000 the blocks are
        // [5904,10000), then [1811,5907), then [0,1814).
        blockEnd = blockStart + kSignatureOverlap;
    }
}

} // namespace pkg::zip
