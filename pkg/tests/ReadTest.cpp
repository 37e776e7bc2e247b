/*
 * Tests reading ZIP packages through ZipPackageFactory. Each hostile archive is built byte by byte
 * with ArchiveBuilder, often patched at a ZIP header field offset with test::put16 or put32. It is
 * then opened and fully read, and must fail with one exact error code whose message is that code's
 * standard text. Well-formed archives check the rest: entry order and content, raw and interleaved
 * streams, the end record found through long comments, Zip64 records and extra fields, metadata
 * exposed as properties, the four-byte acceptance test, and the mimetype policies that report,
 * repair or require a stored first mimetype entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipFixtures.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/BasePkgFSFile.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgPolicies.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;
using zip::ZipPackageFactory;

// The mimetype policy defaults to 0, which reports mimetype problems without changing the package.
SPRefType<IPackage> openPath(const std::string& path, long mimetypePolicy = 0)
{
    PkgPolicies policies;
    policies.setPolicy(kPolicyMimetype, mimetypePolicy);
    return ZipPackageFactory::getInstance()->openPackage(path, std::ios::in, nullptr, &policies, nullptr);
}

// Opens the package and reads every file's size and data.
void openAndReadEverything(const std::string& path, long mimetypePolicy)
{
    SPRefType<IPackage> package = openPath(path, mimetypePolicy);
    BasePkgEntryIterator iterator(package, "");
    while (iterator.hasNext()) {
        SPRefType<IPkgEntry> entry = iterator.next();
        if (SPRefType<IPkgFile> file = entry->toFile()) {
            (void)file->getSize();
            SPRefType<IPkgStream> stream = file->open(std::ios::in, false);
            test::readStream(*stream);
        }
    }
}

// A stored mimetype entry first and two deflated files. Several error cases patch the second and
// third entries' headers through centralOffsets and localOffsets.
ArchiveBuilder threeEntries()
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(RawEntry{.name = "a.txt", .data = std::string(300, 'a'), .method = 8});
    builder.add(RawEntry{.name = "b.txt", .data = "bravo bravo bravo", .method = 8});
    return builder;
}

// Builds a package with one stored mimetype entry followed by `entry`, for cases that damage a
// single file.
std::string deflatedWith(RawEntry entry)
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(std::move(entry));
    return builder.build();
}

struct ErrorCase {
    const char* name;
    std::function<std::string()> make;
    int code;
    // Mimetype policy for the open; 0 unless a row sets it.
    long policy = 0;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& row)
{
    return out << row.name;
}

const std::string kText = "The quick brown fox jumps over the lazy dog. 0123456789 ";

std::vector<ErrorCase> errorCases()
{
    // Three bytes are too short to hold a four-byte signature.
    return {
        {"three_bytes", [] { return std::string("PK\x03", 3); }, kPkgErrNotAPackage},
        {"split_marker", [] { return std::string("PK\x07\x08", 4) + threeEntries().build(); }, kPkgErrSplitZip},
        {"no_end_record",
         [] {
             std::string bytes = threeEntries().build();
             // Cutting the last 22 bytes removes the whole end record, since it has no comment.
             return bytes.substr(0, bytes.size() - 22);
         },
         kPkgErrFindECD},
        {"bad_central_signature",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // A wrong signature over the second entry's central header.
             test::put32(bytes, builder.centralOffsets[1], 0x02014b51);
             return bytes;
         },
         kPkgErrBadCDHSignature},
        {"count_beyond_directory", [] { return threeEntries().overrideEntryCount(9).build(); }, kPkgErrReadCDH},
        {"name_runs_out",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // Central header offset 28 is the file name length; 300 runs past the end of the
             // directory.
             test::put16(bytes, builder.centralOffsets[2] + 28, 300);
             return bytes;
         },
         kPkgErrReadFileName},
        {"extra_runs_out",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // Central header offset 30 is the extra field length.
             test::put16(bytes, builder.centralOffsets[2] + 30, 300);
             return bytes;
         },
         kPkgErrReadExtraField},
        {"entry_comment_runs_out",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // Central header offset 32 is the file comment length.
             test::put16(bytes, builder.centralOffsets[2] + 32, 300);
             return bytes;
         },
         kPkgErrReadFileComment},
        {"archive_comment_runs_out",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // End record offset 20 is the archive comment length; 50 claims a comment that is not
             // there, reported with the same code as an entry comment.
             test::put16(bytes, builder.endOffset + 20, 50);
             return bytes;
         },
         kPkgErrReadFileComment},
        {"bad_local_signature",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // The local header of the second entry gets a wrong signature; the central directory
             // itself is intact.
             test::put32(bytes, builder.localOffsets[1], 0x04034b51);
             return bytes;
         },
         kPkgErrBadLFHSignature},
        {"too_many_entries",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // The Zip64 record claims 0x20000000 entries, which must be refused.
             return test::withZip64(bytes, builder, {.totalEntries = 0x20000000});
         },
         kPkgErrTooManyCDEntries},
        {"zip64_locator_cut_off",
         [] {
             ArchiveBuilder empty;
             // An archive with no entries gives a bare end record.
             std::string end = empty.build();
             // The entry counts at offsets 8 and 10 are set to 0xFFFF, which sends the reader
             // looking for a Zip64 locator. Only four bytes precede the end record, fewer than a
             // locator needs.
             test::put16(end, 8, 0xFFFF);
             test::put16(end, 10, 0xFFFF);
             return std::string("PK\x03\x04", 4) + end;
         },
         kPkgErrReadZip64ECDL},
        {"zip64_locator_missing",
         [] { return threeEntries().overrideEntryCount(0xFFFF).build(); },
         kPkgErrBadZip64ECDLSignature},
        {"zip64_record_out_of_reach",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // The locator points 1 GiB into a file far smaller than that.
             return test::withZip64(bytes, builder, {.totalEntries = 3, .recordOffset = 1u << 30});
         },
         kPkgErrReadZip64ECD},
        {"zip64_record_bad_signature",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             return test::withZip64(bytes, builder, {.totalEntries = 3, .corruptRecordSignature = true});
         },
         kPkgErrBadZip64ECDSignature},
        {"overlapping_entries",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // Central header offset 42 is the local header offset. The third entry is pointed at
             // the second's local header, so the two entries overlap.
             test::put32(bytes, builder.centralOffsets[2] + 42, static_cast<std::uint32_t>(builder.localOffsets[1]));
             return bytes;
         },
         kPkgErrBadLFHSize},
        {"size_runs_into_directory",
         [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .method = 8, .compressedSize = 100000}); },
         kPkgErrBadLFHSize},
        {"local_extra_runs_past_data",
         [] {
             ArchiveBuilder builder = threeEntries();
             std::string bytes = builder.build();
             // Local header offset 28 is the extra field length; 40 runs past the entry's data.
             test::put16(bytes, builder.localOffsets[1] + 28, 40);
             return bytes;
         },
         kPkgErrBadLFHSize},
        {"stored_sizes_differ",
         [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .uncompressedSize = 99}); },
         kPkgErrBadLFHSize},
        {"encrypted", [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .flags = 1}); },
         kPkgErrNotImplemented},
        {"unknown_method",
         [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .method = 12, .payload = kText}); },
         kPkgErrNotImplemented},
        {"size_beyond_32_bits",
         [] {
             // The Zip64 extra field gives an uncompressed size of 5 GiB (5 << 30 = 5368709120
             // bytes) behind the 0xFFFFFFFF marker.
             return deflatedWith(RawEntry{.name = "big.bin",
                                          .data = kText,
                                          .method = 8,
                                          .centralExtra = test::zip64Extra({5ull << 30}),
                                          .uncompressedSize = 0xFFFFFFFF});
         },
         kPkgErrFileTooBig},
        {"truncated_deflate",
         [] {
             // Half of a full deflate stream, so inflating ends early.
             std::string full = test::deflateRaw(kText + kText + kText);
             return deflatedWith(RawEntry{.name = "a.txt",
                                          .data = kText + kText + kText,
                                          .method = 8,
                                          .payload = full.substr(0, full.size() / 2)});
         },
         kPkgErrDecompressing},
        {"deflate_longer_than_declared",
         [] {
             // The deflate stream inflates to 3 bytes more than declared; the next case declares 3
             // bytes more than it gives. Both must fail the same way.
             return deflatedWith(RawEntry{.name = "a.txt",
                                          .data = kText,
                                          .method = 8,
                                          .uncompressedSize = static_cast<std::uint32_t>(kText.size() - 3)});
         },
         kPkgErrDecompressing},
        {"deflate_shorter_than_declared",
         [] {
             return deflatedWith(RawEntry{.name = "a.txt",
                                          .data = kText,
                                          .method = 8,
                                          .uncompressedSize = static_cast<std::uint32_t>(kText.size() + 3)});
         },
         kPkgErrDecompressing},
        {"corrupt_deflate",
         [] {
             // Sixteen 0xFF bytes are not a valid deflate stream.
             return deflatedWith(
                 RawEntry{.name = "a.txt", .data = kText, .method = 8, .payload = std::string(16, '\xFF')});
         },
         kPkgErrDecompressing},
        {"crc_mismatch",
         [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .method = 8, .crc = 0x12345678}); },
         kPkgErrReadingFile},
        {"stored_crc_mismatch",
         [] { return deflatedWith(RawEntry{.name = "a.txt", .data = kText, .crc = 0x12345678}); },
         kPkgErrReadingFile},
        {"mimetype_missing_required",
         [] {
             // With the require policy, a package with no mimetype entry fails when opened.
             ArchiveBuilder builder;
             builder.add(RawEntry{.name = "a.txt", .data = kText});
             return builder.build();
         },
         kPkgErrMissingMimetype, kMimetypeRequire},
        {"mimetype_deflated_required",
         [] {
             ArchiveBuilder builder;
             // A deflated mimetype entry counts as invalid under the require policy.
             builder.add(RawEntry{.name = "mimetype", .data = "application/x-test", .method = 8});
             return builder.build();
         },
         kPkgErrInvalidMimetype, kMimetypeRequire},
        {"mimetype_not_first_required",
         [] {
             ArchiveBuilder builder;
             builder.add(RawEntry{.name = "a.txt", .data = kText});
             // A stored mimetype entry that is not first also counts as invalid.
             builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
             return builder.build();
         },
         kPkgErrInvalidMimetype, kMimetypeRequire},
    };
}

class HostileArchive : public testing::TestWithParam<ErrorCase> {};

TEST_P(HostileArchive, FailsWithItsErrorCode)
{
    const ErrorCase& row = GetParam();
    test::TempDir folder;
    const std::string path = folder.file(std::string(row.name) + ".zip");
    test::writeFile(path, row.make());
    try {
        // The whole archive is opened and read, so the error may come from opening or from reading
        // data.
        openAndReadEverything(path, row.policy);
        FAIL() << "no error for " << row.name;
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), row.code) << error.describe();
        // The message must be the standard text for the code, not a custom one.
        EXPECT_STREQ(error.what(), packageErrorText(row.code));
    }
}

// Each case is named after its row, so row names must be valid test names.
INSTANTIATE_TEST_SUITE_P(PkgErrorCodes, HostileArchive, testing::ValuesIn(errorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(PkgRead, TooManyEntriesIsAnIOException)
{
    ArchiveBuilder builder = threeEntries();
    std::string bytes = builder.build();
    test::TempDir folder;
    test::writeFile(folder.file("many.zip"), test::withZip64(bytes, builder, {.totalEntries = 0x20000000}));
    // Same archive as too_many_entries; this error must be thrown as the IO subtype of
    // PkgException.
    EXPECT_THROW(openPath(folder.file("many.zip")), PkgIOException);
}

TEST(PkgRead, FileThatCannotSeekCannotGiveItsEndRecord)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes = threeEntries().build();
    // The whole archive is written into the pipe before reading, and the write end is closed, so
    // the reader meets end of input rather than blocking.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The read end is handed over as a package file; a pipe cannot seek, so the end record cannot
    // be reached from the end.
    SPRefType<IPkgFSFile> pipeFile = BasePkgFSFile::adopt(::fdopen(fds[0], "rb"), "rb");
    try {
        ZipPackageFactory::getInstance()->openPackage(pipeFile, std::ios::in, nullptr, nullptr, nullptr);
        FAIL() << "a pipe opened as a package";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrReadECD);
    }
}

TEST(PkgRead, ReadsEntriesInDirectoryOrderWithContent)
{
    test::TempDir folder;
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(RawEntry{.name = "docs/", .externalAttributes = (040755u << 16) | 0x10});
    builder.add(RawEntry{.name = "docs/readme.txt", .data = kText, .method = 8});
    builder.add(RawEntry{.name = "empty.txt"});
    // This entry's sizes and CRC follow its data in a data descriptor.
    builder.add(RawEntry{.name = "stream.txt", .data = kText + kText, .method = 8, .dataDescriptor = true});
    test::writeFile(folder.file("a.zip"), builder.build());

    SPRefType<IPackage> package = openPath(folder.file("a.zip"));
    // Entries come back in central directory order as name and content pairs.
    auto entries = test::readAllEntries(package);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"mimetype", "application/x-test"}));
    EXPECT_EQ(entries[1].first, "docs/");
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"docs/readme.txt", kText}));
    EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"empty.txt", ""}));
    EXPECT_EQ(entries[4], (std::pair<std::string, std::string>{"stream.txt", kText + kText}));
    EXPECT_EQ(package->getMIMEType(), "application/x-test");
    // 0 means the package conforms: its mimetype is first and stored.
    EXPECT_EQ(package->checkConformance(), 0);

    // A leading slash in the lookup path still finds the entry.
    SPRefType<IPkgFile> readme = package->getFile("/docs/readme.txt", false);
    EXPECT_EQ(readme->getSize(), kText.size());
    EXPECT_EQ(readme->getCRC32(), test::crc32Of(kText));
    EXPECT_EQ(readme->getCompressionMethod(), kPkgMethodDeflated);
    EXPECT_EQ(readme->getCompressedSize(), static_cast<long long>(test::deflateRaw(kText).size()));
    // A folder is found without its trailing slash.
    EXPECT_TRUE(package->entryExists("docs"));
    EXPECT_FALSE(package->entryExists("nothing"));
    EXPECT_NE(package->getDirectory("docs", false), nullptr);
}

TEST(PkgRead, RawStreamGivesTheStoredBytes)
{
    test::TempDir folder;
    test::writeFile(folder.file("a.zip"), deflatedWith(RawEntry{.name = "a.txt", .data = kText, .method = 8}));
    SPRefType<IPackage> package = openPath(folder.file("a.zip"));
    // The second argument asks for the raw stream, which gives the deflated bytes as stored rather
    // than inflated text.
    SPRefType<IPkgStream> stream = package->getFile("a.txt", false)->open(std::ios::in, true);
    EXPECT_EQ(test::readStream(*stream), test::deflateRaw(kText));
}

TEST(PkgRead, TwoStreamsOfOnePackageReadInTurns)
{
    test::TempDir folder;
    std::string first(100000, 'x');
    std::string second;
    for (int i = 0; i < 5000; ++i)
        second += std::to_string(i) + ",";
    test::writeFile(folder.file("a.zip"), test::conformingArchive({{"one", first}, {"two", second}}));
    SPRefType<IPackage> package = openPath(folder.file("a.zip"));
    SPRefType<IPkgStream> one = package->getFile("one", false)->open(std::ios::in, false);
    SPRefType<IPkgStream> two = package->getFile("two", false)->open(std::ios::in, false);
    std::string gotOne;
    std::string gotTwo;
    char buffer[777];
    bool more = true;
    while (more) {
        more = false;
        // Up to 777 bytes from each stream in turn, so both stay open and advance together; each
        // must keep its own position.
        for (auto [stream, target] : {std::pair{one.get(), &gotOne}, std::pair{two.get(), &gotTwo}}) {
            stream->read(buffer, sizeof buffer);
            // The loop ends only after a round in which neither stream gave any bytes.
            if (stream->gcount() > 0) {
                target->append(buffer, static_cast<std::size_t>(stream->gcount()));
                more = true;
            }
        }
    }
    EXPECT_EQ(gotOne, first);
    EXPECT_EQ(gotTwo, second);
}

TEST(PkgRead, CommentFoundByBackwardSearchBecomesProperty1000)
{
    test::TempDir folder;
    ArchiveBuilder builder = threeEntries();
    // A 100-byte comment moves the end record back from the end of the file, so it has to be
    // searched for.
    builder.comment(std::string(100, 'C'));
    test::writeFile(folder.file("c.zip"), builder.build());
    SPRefType<IPackage> package = openPath(folder.file("c.zip"));
    std::string comment;
    ASSERT_TRUE(package->getProperty(kPropArchiveComment, comment));
    EXPECT_EQ(comment, std::string(100, 'C'));
}

TEST(PkgRead, EndSignatureSplitBetweenSearchBlocksIsFound)
{
    // With a comment of 4076 bytes the end record starts 4098 bytes before
    // the end: its signature crosses the start of the last 4096-byte block.
    test::TempDir folder;
    ArchiveBuilder builder = threeEntries();
    std::string comment(4076, 'x');
    builder.comment(comment);
    std::string bytes = builder.build();
    // 22 bytes of end record plus 4076 of comment.
    ASSERT_EQ(bytes.size() - builder.endOffset, 4098u);
    test::writeFile(folder.file("s.zip"), bytes);
    SPRefType<IPackage> package = openPath(folder.file("s.zip"));
    std::string found;
    ASSERT_TRUE(package->getProperty(kPropArchiveComment, found));
    EXPECT_EQ(found, comment);
    EXPECT_EQ(test::readAllEntries(package).size(), 3u);
}

TEST(PkgRead, Zip64EndRecordsGiveTheCounts)
{
    test::TempDir folder;
    ArchiveBuilder builder = threeEntries();
    // Zip64 end records are added that repeat the count of 3.
    std::string bytes = test::withZip64(builder.build(), builder, {.totalEntries = 3});
    test::writeFile(folder.file("z.zip"), bytes);
    SPRefType<IPackage> package = openPath(folder.file("z.zip"));
    auto entries = test::readAllEntries(package);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].second, "bravo bravo bravo");
}

TEST(PkgRead, Exactly65535EntriesNeedNoZip64Records)
{
    // Such an archive holds 0xFFFF in its end record without Zip64 records.
    test::TempDir folder;
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    // Indexes 1 to 0xFFFE add 65534 entries, which with the mimetype makes exactly 65535.
    for (int i = 1; i < 0xFFFF; ++i)
        builder.add(RawEntry{.name = std::to_string(i), .data = "x"});
    test::writeFile(folder.file("full.zip"), builder.build());
    SPRefType<IPackage> package = openPath(folder.file("full.zip"));
    // The last entry's data is readable.
    EXPECT_EQ(test::readStream(*package->getFile("65534", false)->open(std::ios::in, false)), "x");
    BasePkgEntryIterator iterator(package, "");
    int count = 0;
    for (; iterator.hasNext(); iterator.next())
        ++count;
    EXPECT_EQ(count, 0xFFFF);
}

TEST(PkgRead, Zip64ExtraFieldGivesSizesAndOffset)
{
    test::TempDir folder;
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(RawEntry{.name = "a.txt", .data = kText, .method = 8});
    // Built first only to learn where a.txt's local header starts. The mimetype entry before it is
    // the same in the second build, so the offset carries over.
    std::string bytes = builder.build();
    // Move every value of a.txt into a Zip64 field: rebuild with markers.
    const std::string compressed = test::deflateRaw(kText);
    ArchiveBuilder marked;
    marked.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    marked.add(RawEntry{.name = "a.txt",
                        .data = kText,
                        .method = 8,
                        .centralExtra = test::zip64Extra({kText.size(), compressed.size(), builder.localOffsets[1]}),
                        .compressedSize = 0xFFFFFFFF,
                        .uncompressedSize = 0xFFFFFFFF});
    bytes = marked.build();
    // The local header offset at central offset 42 becomes the marker as well, so the real offset
    // can only come from the extra field.
    test::put32(bytes, marked.centralOffsets[1] + 42, 0xFFFFFFFF);
    test::writeFile(folder.file("x.zip"), bytes);
    SPRefType<IPackage> package = openPath(folder.file("x.zip"));
    SPRefType<IPkgFile> file = package->getFile("a.txt", false);
    EXPECT_EQ(file->getSize64(), static_cast<long long>(kText.size()));
    EXPECT_EQ(file->getCompressedSize(), static_cast<long long>(compressed.size()));
    EXPECT_EQ(test::readStream(*file->open(std::ios::in, false)), kText);
}

TEST(PkgRead, MacTypeAndCreatorOnlyFromTaggedExtraField)
{
    // Builds an extra field from a fixed four-byte header, a four-byte tag and the eight bytes
    // TEXTttxt.
    auto extra2705 = [](const std::string& tag) {
        std::string field("\x05\x27\x0C\x00", 4);
        return field + tag + "TEXTttxt";
    };
    test::TempDir folder;
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    // Only the ZPIT-tagged field yields the property; the same bytes under ABCD are ignored.
    builder.add(RawEntry{.name = "tagged", .data = "t", .centralExtra = extra2705("ZPIT")});
    builder.add(RawEntry{.name = "other", .data = "o", .centralExtra = extra2705("ABCD")});
    test::writeFile(folder.file("m.zip"), builder.build());
    SPRefType<IPackage> package = openPath(folder.file("m.zip"));
    std::string value;
    ASSERT_TRUE(package->getFile("tagged", false)->getProperty(kPropMacTypeCreator, value));
    // The eight bytes come back as two hex digits each, 16 digits in all.
    EXPECT_EQ(value, "5445585474747874");  // "TEXTttxt"
    EXPECT_FALSE(package->getFile("other", false)->getProperty(kPropMacTypeCreator, value));
}

TEST(PkgRead, DateAndTimeAsHexadecimalLowByteFirst)
{
    test::TempDir folder;
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test", .dosTime = 0x7B2C, .dosDate = 0x5A21});
    test::writeFile(folder.file("d.zip"), builder.build());
    SPRefType<IPackage> package = openPath(folder.file("d.zip"));
    SPRefType<IPkgFile> file = package->getFile("mimetype", false);
    std::string date;
    std::string time;
    ASSERT_TRUE(file->getProperty(kPropDOSDate, date));
    ASSERT_TRUE(file->getProperty(kPropDOSTime, time));
    // 0x5A21 is written low byte first: 0x21 then 0x5A gives "215A"; 0x7B2C likewise gives "2C7B".
    EXPECT_EQ(date, "215A");
    EXPECT_EQ(time, "2C7B");
}

TEST(PkgRead, AcceptPackageLooksAtTheFirstFourBytes)
{
    test::TempDir folder;
    struct Row {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // Only an archive whose first four bytes are a local header signature is accepted. An empty
    // archive starts with its end record and is refused, as are three bytes or plain text.
    const Row rows[] = {
        {"three", std::string("PK\x03", 3), false},
        {"local", threeEntries().build(), true},
        {"end_only", ArchiveBuilder().build(), false},
        {"text", "hello world", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::writeFile(folder.file(row.name), row.bytes);
        EXPECT_EQ(ZipPackageFactory::getInstance()->acceptPackage(folder.file(row.name), nullptr), row.accepted);
    }
    test::writeFile(folder.file("split"), std::string("PK\x07\x08", 4));
    // A split marker makes acceptPackage throw rather than return false.
    EXPECT_THROW(ZipPackageFactory::getInstance()->acceptPackage(folder.file("split"), nullptr), PkgException);
}

TEST(PkgMimetype, PoliciesDecideOnMissingAndInvalidMimetypes)
{
    ArchiveBuilder missing;
    missing.add(RawEntry{.name = "a.txt", .data = kText});
    ArchiveBuilder deflated;
    // Deflated, and with a trailing newline that the reported MIME type drops.
    deflated.add(RawEntry{.name = "mimetype", .data = "application/x-test\n", .method = 8});
    deflated.add(RawEntry{.name = "a.txt", .data = kText});
    struct Row {
        const char* name;
        std::string bytes;
        long policy;
        int conformance;
        bool modified;
        const char* mimeType;
    };
    // Repair of a missing mimetype marks the package modified but leaves it nonconforming with no
    // type. Repair of a deflated one makes it conform, and without a policy the type is still
    // read.
    const Row rows[] = {
        {"missing_no_policy", missing.build(), 0, kPkgErrMissingMimetype, false, ""},
        {"missing_repair", missing.build(), kMimetypeRepair, kPkgErrMissingMimetype, true, ""},
        {"invalid_no_policy", deflated.build(), 0, kPkgErrInvalidMimetype, false, "application/x-test"},
        {"invalid_repair", deflated.build(), kMimetypeRepair, 0, true, "application/x-test"},
        {"conforming", threeEntries().build(), 0, 0, false, "application/x-test"},
    };
    test::TempDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::writeFile(folder.file(row.name), row.bytes);
        SPRefType<IPackage> package = openPath(folder.file(row.name), row.policy);
        EXPECT_EQ(package->checkConformance(), row.conformance);
        EXPECT_EQ(package->isModified(), row.modified);
        EXPECT_EQ(package->getMIMEType(), row.mimeType);
    }
}

TEST(PkgMimetype, RepairedMimetypeIsWrittenFirstAndStored)
{
    test::TempDir folder;
    ArchiveBuilder deflated;
    deflated.add(RawEntry{.name = "a.txt", .data = kText});
    deflated.add(RawEntry{.name = "mimetype", .data = "application/x-test  trailing words", .method = 8});
    test::writeFile(folder.file("r.zip"), deflated.build());
    PkgPolicies policies;
    policies.setPolicy(kPolicyMimetype, kMimetypeRepair);
    // Opened for reading and writing, so the repair made on open is saved by close.
    SPRefType<IPackage> package = ZipPackageFactory::getInstance()->openPackage(
        folder.file("r.zip"), std::ios::in | std::ios::out, nullptr, &policies, nullptr);
    EXPECT_TRUE(package->isModified());
    package->close();

    std::string bytes = test::readFile(folder.file("r.zip"));
    // 30 is the size of a local header before its name, so the first entry written is now
    // mimetype.
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    // Local header offset 8 is the method, and 0 means stored.
    EXPECT_EQ(test::get16(bytes, 8), 0);  // stored
    // The data starts after the 8-byte name, cut down to application/x-test without the trailing
    // words.
    EXPECT_EQ(bytes.substr(38, 18), "application/x-test");
    // The strictest policy now accepts the rewritten package.
    SPRefType<IPackage> reopened = openPath(folder.file("r.zip"), kMimetypeRequire);
    EXPECT_EQ(reopened->checkConformance(), 0);
    auto entries = test::readAllEntries(reopened);
    ASSERT_EQ(entries.size(), 2u);
    // a.txt, first in the original, now follows the mimetype entry with its content unchanged.
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"a.txt", kText}));
}

} // namespace
} // namespace pkg
