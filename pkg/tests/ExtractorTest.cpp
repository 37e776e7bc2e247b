/*
 * Tests PackageExtractor against hostile and ordinary archives. Stored fixture files check that
 * names climbing out of the target, absolute paths, bad characters, links, duplicates and high
 * ratios are refused before anything reaches disk, and that overlapping entries already fail at
 * open. The PkgExtraction fixture builds archives with ArchiveBuilder and writes each to a new
 * temporary file. It checks limits, name conflicts, links already in the target, written files,
 * modes, times, progress and damaged data. listTree is the common check that a failed extraction
 * left nothing, or only the entries before the failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "pkg/ExtractException.h"
#include "pkg/IPackage.h"
#include "pkg/PackageException.h"
#include "pkg/PackageExtractor.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;

const std::string kFixtures = PKG_FIXTURE_DIR;

std::vector<std::string> listTree(const std::string& root)
{
    std::vector<std::string> names;
    // Errors are ignored, so a missing root yields an empty list, the same result as an empty
    // folder; the nothing-written checks rely on this.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        names.push_back(std::filesystem::relative(it->path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FixtureRow {
    const char* file;
    ExtractError reason;
};

// Lets gtest print the fixture file name, instead of raw bytes, when a parameterised case fails.
std::ostream& operator<<(std::ostream& out, const FixtureRow& row)
{
    return out << row.file;
}

class HostileFixture : public testing::TestWithParam<FixtureRow> {};

TEST_P(HostileFixture, IsRefusedBeforeAnythingIsWritten)
{
    test::TempDir folder;
    const std::string target = folder.file("out/inner");
    SPRefType<IPackage> package = test::openForReading(kFixtures + "/" + GetParam().file);
    PackageExtractor extractor(package);
    try {
        extractor.extractTo(target);
        FAIL() << "extracted " << GetParam().file;
    } catch (const ExtractException& error) {
        EXPECT_EQ(error.reason(), GetParam().reason) << error.what();
        EXPECT_EQ(error.getErrorCode(), kPkgErrUnknown);
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with "Refusing ".
        EXPECT_EQ(std::string(error.what()).rfind("Refusing ", 0), 0u) << error.what();
    }
    // Both the target and everything else in the temporary folder must be absent, and a fixed
    // absolute path outside that folder is checked too.
    EXPECT_FALSE(test::pathExists(target));
    EXPECT_EQ(listTree(folder.path()), std::vector<std::string>{});
    EXPECT_FALSE(test::pathExists("/tmp/evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(PkgFixtures, HostileFixture,
                         testing::Values(FixtureRow{"parent_step.zip", ExtractError::ParentStep},
                                         FixtureRow{"absolute.zip", ExtractError::AbsolutePath},
                                         FixtureRow{"backslash.zip", ExtractError::UnsafeCharacter},
                                         FixtureRow{"symlink.zip", ExtractError::SymbolicLink},
                                         FixtureRow{"duplicate.zip", ExtractError::DuplicateName},
                                         FixtureRow{"ratio_bomb.zip", ExtractError::RatioTooHigh}),
                         [](const testing::TestParamInfo<FixtureRow>& info) {
                             // Case names are the file names up to the first dot, e.g.
                             // "ratio_bomb.zip" becomes "ratio_bomb"; gtest accepts only letters,
                             // digits and underscores in these names.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(PkgExtractor, MessagesNameTheEntryAndTheReason)
{
    PackageExtractor extractor(test::openForReading(kFixtures + "/parent_step.zip"));
    try {
        // check is called without any target folder; the refusal message quotes both the entry
        // name and the reason.
        extractor.check();
        FAIL() << "no refusal";
    } catch (const ExtractException& error) {
        EXPECT_STREQ(error.what(), "Refusing entry \"../evil.txt\": its name climbs out of the target folder with \"..\"");
        EXPECT_EQ(error.entryName(), "../evil.txt");
    }
}

TEST(PkgExtractor, OverlappingEntriesAreRefusedAtOpen)
{
    try {
        test::openForReading(kFixtures + "/overlap_bomb.zip");
        FAIL() << "opened";
    } catch (const PkgException& error) {
        // The overlap is found by the central directory's layout check while the archive opens,
        // with that check's code and diagnostic, not by the extractor.
        EXPECT_EQ(error.getErrorCode(), kPkgErrBadLFHSize);
        EXPECT_EQ(error.diagnostic(), "entries \"a\" and \"b\" overlap");
    }
}

TEST(PkgExtractor, EntryNames)
{
    struct Row {
        std::string name;
        bool ok;
        std::vector<std::string> steps;
        ExtractError reason;
    };
    // Dot steps, and empty steps from repeated or trailing slashes, are dropped. "..hidden" passes
    // because only a whole ".." step counts as a parent step. The three-argument string keeps its
    // embedded NUL, which a plain literal would cut off.
    const Row rows[] = {
        {"a/b.txt", true, {"a", "b.txt"}, {}},
        {"a/./b//c", true, {"a", "b", "c"}, {}},
        {"dir/", true, {"dir"}, {}},
        {"..hidden/x", true, {"..hidden", "x"}, {}},
        {"", false, {}, ExtractError::EmptyName},
        {"./", false, {}, ExtractError::EmptyName},
        {"a/../b", false, {}, ExtractError::ParentStep},
        {"..", false, {}, ExtractError::ParentStep},
        {"/etc/passwd", false, {}, ExtractError::AbsolutePath},
        {"C:/windows", false, {}, ExtractError::AbsolutePath},
        {"a\\b", false, {}, ExtractError::UnsafeCharacter},
        {std::string("a\0b", 3), false, {}, ExtractError::UnsafeCharacter},
        {"bell\a", false, {}, ExtractError::UnsafeCharacter},
        {std::string(256, 'n'), false, {}, ExtractError::NameTooLong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> steps;
        ExtractError reason{};
        ASSERT_EQ(PackageExtractor::splitEntryName(row.name, steps, reason), row.ok);
        if (row.ok) {
            EXPECT_EQ(steps, row.steps);
        } else {
            EXPECT_EQ(reason, row.reason);
        }
    }
}

class PkgExtraction : public testing::Test {
protected:
    SPRefType<IPackage> package(ArchiveBuilder& builder)
    {
        // Each call writes to a new numbered file, so archives built within one test never
        // overwrite each other.
        const std::string path = m_folder.file("archive" + std::to_string(m_count++) + ".zip");
        test::writeFile(path, builder.build());
        return test::openForReading(path);
    }

    ExtractError refusal(ArchiveBuilder& builder, ExtractLimits limits = {})
    {
        PackageExtractor extractor(package(builder), limits);
        try {
            // Every refusal extracts to the same "out" folder, which must still be absent
            // afterwards.
            extractor.extractTo(m_folder.file("out"));
        } catch (const ExtractException& error) {
            EXPECT_FALSE(test::pathExists(m_folder.file("out")));
            return error.reason();
        }
        ADD_FAILURE() << "nothing refused";
        return ExtractError::EmptyName;
    }

    test::TempDir m_folder;
    int m_count = 0;
};

TEST_F(PkgExtraction, ConflictingNamesAreRefused)
{
    ArchiveBuilder fileThenFolder;
    // Three cases: a file followed by a path through it; a folder entry, marked by a trailing
    // slash and a Unix directory mode, followed by a file of the same name; and two names that are
    // equal once "./" is removed.
    fileThenFolder.add(RawEntry{.name = "a", .data = "file"});
    fileThenFolder.add(RawEntry{.name = "a/b", .data = "below a file"});
    EXPECT_EQ(refusal(fileThenFolder), ExtractError::PathConflict);

    ArchiveBuilder folderThenFile;
    folderThenFile.add(RawEntry{.name = "d/", .externalAttributes = 040755u << 16});
    folderThenFile.add(RawEntry{.name = "d", .data = "a file named like the folder"});
    EXPECT_EQ(refusal(folderThenFile), ExtractError::PathConflict);

    ArchiveBuilder sameAfterCleaning;
    sameAfterCleaning.add(RawEntry{.name = "x/y.txt", .data = "1"});
    sameAfterCleaning.add(RawEntry{.name = "x/./y.txt", .data = "2"});
    EXPECT_EQ(refusal(sameAfterCleaning), ExtractError::DuplicateName);
}

TEST_F(PkgExtraction, LimitsOnSizeTotalRatioAndCount)
{
    const std::string kilobyte(1024, 'k');
    auto twoFiles = [&] {
        ArchiveBuilder builder;
        builder.add(RawEntry{.name = "one", .data = kilobyte});
        builder.add(RawEntry{.name = "two", .data = kilobyte});
        return builder;
    };
    ArchiveBuilder builder = twoFiles();
    // Each file holds 1024 bytes: one file exceeds an entry limit of 1000, the two together (2048)
    // exceed a total of 2000, and two entries exceed a count of 1.
    EXPECT_EQ(refusal(builder, ExtractLimits{.maxEntrySize = 1000}), ExtractError::EntryTooLarge);
    builder = twoFiles();
    EXPECT_EQ(refusal(builder, ExtractLimits{.maxTotalSize = 2000}), ExtractError::TotalTooLarge);
    builder = twoFiles();
    EXPECT_EQ(refusal(builder, ExtractLimits{.maxEntries = 1}), ExtractError::TooManyEntries);

    // Redundant data passes below the ratio floor and is refused above it.
    ArchiveBuilder redundant;
    // 200000 zeros compressed with method 8, deflate; the default limits let the same archive
    // through, extracting one entry.
    redundant.add(RawEntry{.name = "zeros", .data = std::string(200000, '\0'), .method = 8});
    EXPECT_EQ(refusal(redundant, ExtractLimits{.ratioFloor = 100000}), ExtractError::RatioTooHigh);
    PackageExtractor small(package(redundant));
    EXPECT_EQ(small.extractTo(m_folder.file("fine")), 1u);

    // A size that lies about the data fails while reading, with nothing left behind.
    ArchiveBuilder lying;
    // The header declares 100 bytes while the data inflates to 5000, so reading stops with a
    // decompression error.
    lying.add(RawEntry{.name = "lie", .data = std::string(5000, 'z'), .method = 8, .uncompressedSize = 100});
    PackageExtractor extractor(package(lying));
    try {
        extractor.extractTo(m_folder.file("lie"));
        FAIL() << "extracted more than declared";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrDecompressing);
    }
    // listTree also returns an empty list when the folder was never created, so this check holds
    // either way.
    EXPECT_EQ(listTree(m_folder.file("lie")), std::vector<std::string>{});
}

TEST_F(PkgExtraction, LinksAlreadyInTheTargetAreNotFollowed)
{
    const std::string outside = m_folder.file("outside");
    std::filesystem::create_directories(outside);
    test::writeFile(outside + "/precious.txt", "untouched");
    const std::string target = m_folder.file("target");
    std::filesystem::create_directories(target);
    // One link points to a folder outside the target and one to a file outside it.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/sub").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/precious.txt").c_str(), (target + "/leaf.txt").c_str()), 0);

    ArchiveBuilder throughFolder;
    throughFolder.add(RawEntry{.name = "sub/precious.txt", .data = "overwritten"});
    PackageExtractor first(package(throughFolder));
    try {
        first.extractTo(target);
        FAIL() << "wrote through a linked folder";
    } catch (const ExtractException& error) {
        EXPECT_EQ(error.reason(), ExtractError::UnsafeTarget);
    }

    ArchiveBuilder onLeaf;
    onLeaf.add(RawEntry{.name = "leaf.txt", .data = "replaces the link"});
    PackageExtractor second(package(onLeaf));
    // A link as the final name component is replaced by a regular file instead of being written
    // through, so the outside file stays as it was.
    second.extractTo(target);
    EXPECT_EQ(test::readFile(outside + "/precious.txt"), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(target + "/leaf.txt"));
    EXPECT_EQ(test::readFile(target + "/leaf.txt"), "replaces the link");
}

TEST_F(PkgExtraction, WritesFilesFoldersTimesAndModes)
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    // The Unix directory mode sits in the upper 16 bits of the external attributes; run.sh gets
    // 0100755, a regular file with execute bits.
    builder.add(RawEntry{.name = "empty/", .externalAttributes = (040755u << 16) | 0x10});
    builder.add(RawEntry{.name = "bin/run.sh", .data = "#!/bin/sh\n", .externalAttributes = 0100755u << 16});
    builder.add(RawEntry{.name = "a/b/c.txt", .data = std::string(300000, 'c'), .method = 8, .dosTime = 0x7B2C,
                         .dosDate = 0x5A21});
    std::vector<ExtractProgress> reports;
    PackageExtractor extractor(package(builder));
    extractor.setProgressCallback([&reports](const ExtractProgress& progress) { reports.push_back(progress); });
    const std::string out = m_folder.file("out");
    // Four entries are counted, the folder entry included; a, a/b and bin are created from the
    // file paths.
    EXPECT_EQ(extractor.extractTo(out), 4u);

    EXPECT_EQ(listTree(out), (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "bin", "bin/run.sh", "empty",
                                                        "mimetype"}));
    EXPECT_EQ(test::readFile(out + "/a/b/c.txt"), std::string(300000, 'c'));
    struct stat info {};
    ASSERT_EQ(::stat((out + "/bin/run.sh").c_str(), &info), 0);
    // Only run.sh should get the owner execute bit; mimetype, which has no Unix mode stored, must
    // get none.
    EXPECT_NE(info.st_mode & 0100, 0u);
    ASSERT_EQ(::stat((out + "/mimetype").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
    ASSERT_EQ(::stat((out + "/a/b/c.txt").c_str(), &info), 0);
    std::tm local{};
    // DOS times carry no time zone, so the stored fields are compared with the file time converted
    // back to local time.
    localtime_r(&info.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2025);
    EXPECT_EQ(local.tm_hour, 15);
    EXPECT_EQ(local.tm_min, 25);

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().entriesDone, 4u);
    // Bytes are the content lengths: 300000 for c.txt, 18 for "application/x-test" and 10 for
    // "#!/bin/sh\n"; the folder adds none.
    EXPECT_EQ(reports.back().bytesDone, 300000u + 18u + 10u);
    EXPECT_EQ(reports.back().bytesTotal, reports.back().bytesDone);
}

TEST_F(PkgExtraction, DamagedDataStopsWithoutAPartialFile)
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "good.txt", .data = "good"});
    // The stored CRC-32 is set to 1 rather than the data's checksum, and the test expects that
    // mismatch to stop extraction.
    builder.add(RawEntry{.name = "bad.txt", .data = std::string(100000, 'b'), .method = 8, .crc = 1});
    PackageExtractor extractor(package(builder));
    const std::string out = m_folder.file("out");
    try {
        extractor.extractTo(out);
        FAIL() << "a bad CRC-32 passed";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrReadingFile);
    }
    // good.txt, extracted before the failure, stays; bad.txt must not remain as a partial file.
    EXPECT_EQ(listTree(out), std::vector<std::string>{"good.txt"});
}

} // namespace
} // namespace pkg
