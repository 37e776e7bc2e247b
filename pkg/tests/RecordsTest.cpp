/*
 * Unit tests for the ZIP record layer and its helpers. They cover record structure sizes, reading
 * local and central headers from an archive built by ArchiveBuilder, and writing then re-reading a
 * Zip64 end record. They also cover the sticky failure of ByteReader, DOS date and time packing,
 * hex string conversion and PkgPath resolution. Each test stands alone. The header test reads
 * records at the offsets the builder recorded, so it depends on build() filling localOffsets and
 * centralOffsets.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pkg/BasePkgHexStrings.h"
#include "pkg/PkgPath.h"
#include "pkg/zip/ByteReader.h"
#include "pkg/zip/DOSTime.h"
#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;

TEST(PkgRecords, SizesAreTheFileSizes)
{
    // Each size is the fixed on-disk record length in bytes with no padding. The variable-length
    // name, extra and comment fields that follow a record are not counted.
    EXPECT_EQ(LocalFileHeader::calcStructSize(), 30u);
    EXPECT_EQ(CentralDirHeader::calcStructSize(), 46u);
    EXPECT_EQ(EndCentralDirectory::calcStructSize(), 22u);
    EXPECT_EQ(Zip64EndCentralDirectory::calcStructSize(), 56u);
    EXPECT_EQ(Zip64EndCentralDirectoryLocator::calcStructSize(), 20u);
    EXPECT_EQ(ExtraDataHeader::calcStructSize(), 4u);
    EXPECT_EQ(Zip64LocalExtendedInfo::calcStructSize(), 20u);
    EXPECT_EQ(ExtraData_2705::calcStructSize(), 16u);
}

TEST(PkgRecords, HeadersReadFromBytesGiveTheirFields)
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "a.txt", .data = "hello", .method = 8, .comment = "c"});
    std::string bytes = builder.build();

    // The reader is limited to the 30 fixed bytes at the first local header's offset, so the file
    // name that follows is not read.
    ByteReader local(bytes.data() + builder.localOffsets[0], 30);
    LocalFileHeader header{};
    ASSERT_TRUE(local.readRecord(header));
    // Unary plus yields an arithmetic value, so gtest compares and prints plain numbers.
    EXPECT_EQ(+header.signature, kLocalFileHeaderSignature);
    EXPECT_EQ(+header.method, 8);
    EXPECT_EQ(+header.crc32, test::crc32Of("hello"));
    EXPECT_EQ(+header.uncompressedSize, 5u);
    EXPECT_EQ(+header.nameLength, 5);

    ByteReader central(bytes.data() + builder.centralOffsets[0], 46);
    CentralDirHeader record{};
    ASSERT_TRUE(central.readRecord(record));
    EXPECT_EQ(+record.signature, kCentralDirHeaderSignature);
    // One byte, from the comment "c" given to the entry.
    EXPECT_EQ(+record.commentLength, 1);
    EXPECT_EQ(+record.dosDate, 0x5A21);
    EXPECT_EQ(+record.externalAttributes, 0100644u << 16);
}

TEST(PkgRecords, WritingAndReadingAgain)
{
    Zip64EndCentralDirectory record{};
    record.signature = kZip64EndCentralDirectorySignature;
    record.recordSize = 44;
    record.totalEntries = 0x123456789ull;
    record.centralDirectoryOffset = 0xFEDCBA9876ull;
    std::string bytes;
    ByteWriter writer(bytes);
    writer.writeRecord(record);
    ASSERT_EQ(bytes.size(), 56u);
    // Worked layout: the total entry count sits at offset 32, after the 4-byte signature, the
    // 8-byte record size, two 2-byte version fields, two 4-byte disk numbers and the 8-byte count
    // of entries on this disk.
    EXPECT_EQ(test::get32(bytes, 0), kZip64EndCentralDirectorySignature);
    EXPECT_EQ(static_cast<unsigned char>(bytes[32]), 0x89);  // low byte of the entry count first

    ByteReader reader(bytes.data(), bytes.size());
    Zip64EndCentralDirectory back{};
    ASSERT_TRUE(reader.readRecord(back));
    EXPECT_EQ(+back.totalEntries, 0x123456789ull);
    EXPECT_EQ(+back.centralDirectoryOffset, 0xFEDCBA9876ull);
}

TEST(PkgByteReader, ShortReadFailsAndStaysFailed)
{
    const char bytes[] = {1, 2, 3};
    ByteReader reader(bytes, sizeof bytes);
    EXPECT_EQ(reader.readU16(), 0x0201);
    EXPECT_EQ(reader.readU16(), 0);  // only one byte left
    // Once a read runs past the end, the reader is failed and reports nothing left, even though
    // one byte was never consumed.
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_TRUE(reader.readView(0).empty());
    EXPECT_FALSE(reader.skip(0));  // the failure sticks
}

TEST(PkgDOSTime, PacksAndUnpacksLocalTime)
{
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    // A tm_isdst of -1 lets mktime work out daylight saving itself, so the expected packed fields
    // hold in any local zone.
    local.tm_isdst = -1;
    std::time_t when = std::mktime(&local);
    DOSTime packed = DOSTime::fromTime(when);
    // A tm_mon of 2 is March, stored as month 3. Years count from 1980 in the upper seven bits,
    // giving 44 << 9.
    EXPECT_EQ(packed.date, ((2024 - 1980) << 9) | (3 << 5) | 15);
    // Seconds are stored halved, so 31 becomes 15 and unpacking yields 30, one second before the
    // original time.
    EXPECT_EQ(packed.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(packed.toTime(), when - 1);  // two-second resolution
}

TEST(PkgHexStrings, UpperCaseHighDigitFirst)
{
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    EXPECT_EQ(BasePkgHexStrings::fromBytes(bytes, sizeof bytes), "001FA0FF");
    // Low byte first: 0x5A21 is written as the byte 0x21 followed by 0x5A.
    EXPECT_EQ(BasePkgHexStrings::fromUInt16LowFirst(0x5A21), "215A");
    std::uint16_t value = 0;
    // Parsing accepts lower-case digits but needs exactly four of them, so "21" fails.
    EXPECT_TRUE(BasePkgHexStrings::toUInt16LowFirst("215a", value));
    EXPECT_EQ(value, 0x5A21);
    EXPECT_FALSE(BasePkgHexStrings::toUInt16LowFirst("21", value));
    std::vector<std::uint8_t> parsed;
    // Rejected inputs are a non-hex digit and an odd digit count that cannot form whole bytes.
    EXPECT_FALSE(BasePkgHexStrings::toBytes("0G", parsed));
    EXPECT_FALSE(BasePkgHexStrings::toBytes("123", parsed));
}

TEST(PkgPath, Resolve)
{
    struct Row {
        const char* base;
        const char* path;
        bool ok;
        const char* result;
    };
    // A leading slash restarts from the root instead of the base, and dot and empty segments drop
    // out. A trailing slash is kept, and any .. that climbs above the root fails.
    const Row rows[] = {
        {"", "a/b", true, "a/b"},
        {"a/", "b/../c", true, "a/c"},
        {"a/b/", "../../x/", true, "x/"},
        {"a/", "/top", true, "top"},
        {"a/", "./././b//c", true, "a/b/c"},
        {"a/", "../..", false, ""},
        {"", "..", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.path);
        std::string result;
        EXPECT_EQ(PkgPath::resolve(row.base, row.path, result), row.ok);
        if (row.ok) {
            EXPECT_EQ(result, row.result);
        }
    }
    // key drops leading slashes and directoryKey adds a trailing one. parentOf returns the
    // enclosing directory with its slash, or an empty string at the top level.
    EXPECT_EQ(PkgPath::key("//a/b"), "a/b");
    EXPECT_EQ(PkgPath::directoryKey("a"), "a/");
    EXPECT_EQ(PkgPath::parentOf("a/b/c.txt"), "a/b/");
    EXPECT_EQ(PkgPath::parentOf("a/b/"), "a/");
    EXPECT_EQ(PkgPath::parentOf("top"), "");
}

} // namespace
} // namespace pkg::zip
