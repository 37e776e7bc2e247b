/*
 * Runs every wild archive shape through listing, reading and extraction and compares the results
 * with the content each shape declares. It then checks two cases outside that table: an update of
 * an archive that sits behind program bytes, which must read back with the new entry, and a set of
 * shapes that were already accepted or refused and must stay that way. The parameterized fixture
 * writes the current shape's bytes into a TempDir of its own, so each test instance starts from a
 * fresh folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "WildArchives.h"
#include "ZipFixtures.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PackageExtractor.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Name order: what an extraction leaves, as filesBelow() gives it.
Files sortedByName(Files files)
{
    // Pairs compare by name and then by content, so this puts the directory-order list into the
    // path order that filesBelow() reports.
    std::sort(files.begin(), files.end());
    return files;
}

class WildArchiveShape : public testing::TestWithParam<test::WildArchive> {
protected:
    // Names the file after the shape, so the files of different shapes never collide, and returns
    // the full path.
    std::string write() const
    {
        const std::string path = m_folder.file(std::string(GetParam().name) + ".zip");
        test::writeFile(path, GetParam().bytes);
        return path;
    }

    test::TempDir m_folder;
};

// readAllEntries keeps directory order, so the comparison also checks that no entry was skipped or
// reordered.
TEST_P(WildArchiveShape, ListsAndReadsWhatItHolds)
{
    SPRefType<IPackage> package = test::openForReading(write());
    EXPECT_EQ(test::readAllEntries(package), GetParam().files);
}

TEST_P(WildArchiveShape, ExtractsToTheRightFiles)
{
    const std::string target = m_folder.file("out");
    PackageExtractor extractor(test::openForReading(write()));
    // The return value counts the written entries, so the empty shape must give 0.
    EXPECT_EQ(extractor.extractTo(target), GetParam().files.size());
    EXPECT_EQ(test::filesBelow(target), sortedByName(GetParam().files));
    // Only the empty shape lacks bin/run.sh; every other shape stores it with external attributes
    // 0100755 << 16, and extraction must carry those 0755 bits onto the file.
    if (!GetParam().files.empty()) {
        struct stat status {};
        ASSERT_EQ(::stat((target + "/bin/run.sh").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0755u);
    }
}

// The shape name becomes part of each test name, so a shape name must hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(PkgWild, WildArchiveShape, testing::ValuesIn(test::wildArchives()),
                         [](const testing::TestParamInfo<test::WildArchive>& info) { return info.param.name; });

// Update temporaries go under XDG_CACHE_HOME, and pointing it into the TempDir makes them
// disappear with the folder.
TEST(PkgWildArchive, ArchiveAfterDataIsRewrittenWholeByAnUpdate)
{
    test::TempDir folder;
    ::setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    const std::string path = folder.file("appended.zip");
    test::writeFile(path, test::dataBeforeArchive());
    SPRefType<IPackage> package = zip::ZipPackageFactory::getInstance()->openPackage(
        path, std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    SPRefType<IPkgStream> stream = package->getFile("added.txt", true)->open(std::ios::out, false);
    stream->write("added", 5);
    stream->close();
    package->endUpdate();
    package->close();

    Files expected = test::wildContent();
    expected.emplace_back("added.txt", "added");
    // The expected list is the original content with added.txt last, so a correct result shows
    // that the prefixed archive, whose offsets count from its own start, was found and rewritten
    // as a whole.
    EXPECT_EQ(test::readAllEntries(test::openForReading(path)), expected);
}

// Shapes the search must not make worse: what opened before opens as it
// stood, and what failed still fails.
TEST(PkgWildArchive, RecordsThatDoNotCheckOutAreReadAsStated)
{
    const Files content = test::wildContent();
    test::ArchiveBuilder builder;
    builder.add(test::RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(test::RawEntry{.name = "docs/readme.txt", .data = content[1].second, .method = 8});
    // build() also records where each record went; endOffset is used below to place the gap.
    const std::string plain = builder.build();

    test::TempDir folder;
    // Bytes after the end record: no comment reaches the end of the file.
    test::writeFile(folder.file("trailing.zip"), plain + "trailing bytes");
    // The trailing text is not covered by any comment length, so a reader must still find the end
    // record and the 2 entries.
    EXPECT_EQ(test::readAllEntries(test::openForReading(folder.file("trailing.zip"))).size(), 2u);

    // Bytes between the directory and the end record, with the offsets
    // stated right.
    std::string gap = plain;
    // The 4 bytes go in front of the end record, after the directory, so the directory offset
    // stated in that record still points to the directory.
    gap.insert(builder.endOffset, "gap!");
    test::writeFile(folder.file("gap.zip"), gap);
    EXPECT_EQ(test::readAllEntries(test::openForReading(folder.file("gap.zip"))).size(), 2u);

    // Data before an archive whose directory is damaged: no package.
    std::string damaged = test::dataBeforeArchive();
    // rfind finds the last central header, which belongs to bin/run.sh; changing its signature
    // breaks the directory behind the program bytes.
    const std::size_t directory = damaged.rfind(std::string("PK\x01\x02", 4));
    test::put32(damaged, directory, 0x02014b51);
    test::writeFile(folder.file("damaged.zip"), damaged);
    try {
        test::openForReading(folder.file("damaged.zip"));
        FAIL() << "a damaged archive after data opened";
    } catch (const PkgException& error) {
        // The description is printed only on a failed check, to show why the open went wrong.
        EXPECT_EQ(error.getErrorCode(), kPkgErrNotAPackage) << error.describe();
    }
}

} // namespace
} // namespace pkg
