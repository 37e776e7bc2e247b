/*
 * Exercises the writing side of the zip package: creating conforming packages, streaming into a
 * pipe, announced sizes, in-place and targeted updates, save-as, cancelling, parallel output
 * streams, recoding, properties and the error codes for misuse. Each PkgWrite test points
 * XDG_CACHE_HOME into its own TempDir, so the temporary files the library keeps under
 * cache/TemporaryItems can be checked afterwards. Changes happen between beginUpdate and endUpdate
 * or cancelUpdate; writeEntry and contentOf wrap the getFile, open, transfer and close sequence
 * that every test repeats. Several tests reopen the written file with openForReading to check the
 * result independently of the writing object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/BasePkgFSFile.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgPolicies.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/ZipPackage.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;
using zip::ZipPackageFactory;

// Every test shares the one factory instance.
ZipPackageFactory& factory()
{
    return *ZipPackageFactory::getInstance();
}

// A method of -1 leaves the library's default in place. The call must come inside an update,
// because StateErrors shows that creating or opening for output outside one fails with
// kPkgErrUpdateNotInProgress.
void writeEntry(IPackage& package, const std::string& name, const std::string& content, int method = -1)
{
    SPRefType<IPkgFile> file = package.getFile(name, true);
    if (method >= 0)
        file->setCompressionMethod(method);
    SPRefType<IPkgStream> stream = file->open(std::ios::out, false);
    stream->write(content.data(), static_cast<std::streamsize>(content.size()));
    stream->close();
}

std::string contentOf(IPackage& package, const std::string& name)
{
    // getFile with false does not create the entry, so a missing name throws kPkgErrEntryNotFound.
    SPRefType<IPkgStream> stream = package.getFile(name, false)->open(std::ios::in, false);
    return test::readStream(*stream);
}

// The error_code overload makes a missing folder yield an empty list instead of throwing, so
// "empty" covers both a folder that was never made and one that was emptied.
std::vector<std::string> tempFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(item.path().filename().string());
    return names;
}

// Writing tests keep temporary files in a cache folder of their own.
class PkgWrite : public testing::Test {
protected:
    // The override (last argument 1) replaces any earlier value and affects the whole process, so
    // each test resets it here before anything opens a package.
    void SetUp() override { ::setenv("XDG_CACHE_HOME", m_folder.file("cache").c_str(), 1); }
    std::string path(const std::string& name) const { return m_folder.file(name); }
    std::string tempFolder() const { return m_folder.file("cache/TemporaryItems"); }

    test::TempDir m_folder;
};

// About 20000 lines, large enough that its size is unknown until the stream closes, which
// exercises the streamed-header paths.
const std::string kLong = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + " of a compressible text\n";
    return text;
}();

TEST_F(PkgWrite, CreatedPackageIsConformingWithSeekBackHeaders)
{
    SPRefType<IPackage> package =
        factory().createConformingPackage(path("new.zpk"), "application/x-test", true, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "docs/long.txt", kLong);
    writeEntry(*package, "raw.bin", std::string("\x00\x01\x02", 3), kPkgMethodStored);
    package->getDirectory("empty", true);
    package->endUpdate();
    package->close();

    std::string bytes = test::readFile(path("new.zpk"));
    // The fixed local header is 30 bytes, so the first name starts at 30; the method field at
    // offset 8 must be 0, meaning stored.
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    EXPECT_EQ(test::get16(bytes, 8), 0);
    // The headers of streamed entries were rewritten with the sizes: no
    // data descriptors were needed.
    const std::size_t second = 30 + 8 + 18;
    // The second header follows 30 header bytes, the 8-byte name "mimetype" and its 18 bytes of
    // stored content; flags sit at +6, with 0x0008 meaning a data descriptor, and the uncompressed
    // size sits at +22.
    EXPECT_EQ(test::get32(bytes, second), 0x04034b50u);
    EXPECT_EQ(test::get16(bytes, second + 6) & 0x0008, 0);
    EXPECT_EQ(test::get32(bytes, second + 22), kLong.size());

    // With the mimetype policy set to require, the reopen fails unless the written mimetype entry
    // is valid.
    PkgPolicies strict;
    strict.setPolicy(kPolicyMimetype, kMimetypeRequire);
    SPRefType<IPackage> reopened = factory().openPackage(path("new.zpk"), std::ios::in, nullptr, &strict, nullptr);
    EXPECT_EQ(reopened->getMIMEType(), "application/x-test");
    auto entries = test::readAllEntries(reopened);
    // Four entries: mimetype, the two files, and the directory created as "empty", listed as
    // "empty/".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"docs/long.txt", kLong}));
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"raw.bin", std::string("\x00\x01\x02", 3)}));
    EXPECT_EQ(entries[3].first, "empty/");
    EXPECT_EQ(reopened->getFile("raw.bin", false)->getCompressionMethod(), kPkgMethodStored);
    // After close no temporary file may remain in the cache folder.
    EXPECT_TRUE(tempFilesIn(tempFolder()).empty());
}

TEST_F(PkgWrite, PackageStreamedIntoAPipeUsesDataDescriptors)
{
    // The pipe cannot seek, so headers cannot be rewritten later, and the library must fall back
    // to data descriptors.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // The reader drains the pipe in parallel, so the writer never blocks on a full pipe buffer;
    // read returns 0 only after the write end is closed.
    std::thread reader([&received, fd = fds[0]] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    {
        // The package writes through the adopted FILE*, so closing the package closes the write
        // end, which lets the reader thread reach end of file.
        SPRefType<IPkgFSFile> pipe = BasePkgFSFile::adopt(::fdopen(fds[1], "wb"), "wb");
        SPRefType<IPackage> package = factory().openPackage(pipe, std::ios::out, nullptr, nullptr, nullptr);
        package->beginUpdate();
        package->setMIMEType("application/x-test");
        writeEntry(*package, "long.txt", kLong);
        writeEntry(*package, "short.txt", "short", kPkgMethodStored);
        package->endUpdate();
        // A streamed package cannot be taken back or extended.
        EXPECT_THROW(package->beginUpdate(), PkgException);
        package->close();
    }
    // Joined after the block, so all references to the package and the pipe have been released
    // first.
    reader.join();

    EXPECT_EQ(received.substr(30, 8), "mimetype");
    // This is the same offset as in the created-package test; bit 0x0008 set means a descriptor
    // follows, and the CRC field at +14 stays zero.
    const std::size_t second = 30 + 8 + 18;
    EXPECT_EQ(test::get16(received, second + 6) & 0x0008, 0x0008);
    EXPECT_EQ(test::get32(received, second + 14), 0u);  // sizes follow the data
    test::writeFile(path("piped.zip"), received);
    // The collected bytes are read back through a file, so the descriptors must be enough for a
    // reader.
    auto entries = test::readAllEntries(test::openForReading(path("piped.zip")));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].second, kLong);
    EXPECT_EQ(entries[2].second, "short");
}

TEST_F(PkgWrite, AnnouncedSizeAndCRCMakeTheHeaderFinal)
{
    SPRefType<IPackage> package =
        factory().openPackage(path("a.zip"), std::ios::in | std::ios::out | std::ios::trunc, nullptr, nullptr, nullptr);
    package->beginUpdate();
    SPRefType<IPkgFile> file = package->getFile("exact.txt", true);
    file->setCompressionMethod(kPkgMethodStored);
    // With a stored method, an exact size and a CRC known before any data, the local header can be
    // written once with final values.
    file->setExpectedSize(5);
    file->setExpectedCRC32(test::crc32Of("hello"));
    SPRefType<IPkgStream> stream = file->open(std::ios::out, false);
    stream->write("hello", 5);
    stream->close();

    // No method is set here, so only the uncompressed size is announced; the mismatch surfaces at
    // close(), not at write().
    SPRefType<IPkgFile> liar = package->getFile("liar.txt", true);
    liar->setExpectedSize(3);
    SPRefType<IPkgStream> lying = liar->open(std::ios::out, false);
    lying->write("four", 4);
    try {
        lying->close();
        FAIL() << "a size that broke its announcement was accepted";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrWritingFile);
    }
    package->endUpdate();
    package->close();
    SPRefType<IPackage> reopened = test::openForReading(path("a.zip"));
    EXPECT_EQ(contentOf(*reopened, "exact.txt"), "hello");
    // The entry stays in the package but holds no data.
    EXPECT_EQ(contentOf(*reopened, "liar.txt"), "");  // created, but its data was refused
}

TEST_F(PkgWrite, InPlaceUpdateReplacesAddsAndRemoves)
{
    test::writeFile(path("p.zip"),
                    test::conformingArchive({{"keep.txt", "kept"}, {"change.txt", "old"}, {"drop.txt", "dropped"}}));
    SPRefType<IPackage> package =
        factory().openPackage(path("p.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    // Replacing an existing entry and removing another force a rebuild instead of a plain append.
    writeEntry(*package, "change.txt", "new content");
    writeEntry(*package, "added/one.txt", kLong);
    package->getFile("drop.txt", false)->remove();
    // Before the update ends the package already shows the new state.
    EXPECT_EQ(contentOf(*package, "change.txt"), "new content");
    // Removal and replacement are visible before endUpdate.
    EXPECT_FALSE(package->entryExists("drop.txt"));
    package->endUpdate();
    EXPECT_EQ(contentOf(*package, "added/one.txt"), kLong);
    package->close();

    EXPECT_TRUE(tempFilesIn(tempFolder()).empty());
    // Only 2 items means the rebuild left no temporary file beside p.zip either.
    EXPECT_EQ(tempFilesIn(m_folder.path()).size(), 2u);  // p.zip and the cache folder
    auto entries = test::readAllEntries(test::openForReading(path("p.zip")));
    std::vector<std::pair<std::string, std::string>> expected = {{"mimetype", "application/x-test"},
                                                                 {"keep.txt", "kept"},
                                                                 {"change.txt", "new content"},
                                                                 {"added/one.txt", kLong}};
    // Kept entries stay in their original order, change.txt keeps its place, and the new entry
    // comes last.
    EXPECT_EQ(entries, expected);
}

TEST_F(PkgWrite, UpdateIntoTargetLeavesTheOriginal)
{
    const std::string original = test::conformingArchive({{"a.txt", "alpha"}});
    test::writeFile(path("orig.zip"), original);
    SPRefType<IPackage> package = test::openForReading(path("orig.zip"));
    package->beginUpdate(path("copy.zip"), std::ios::out);
    writeEntry(*package, "b.txt", "bravo");
    package->endUpdate();
    package->close();
    EXPECT_EQ(test::readFile(path("orig.zip")), original);
    auto entries = test::readAllEntries(test::openForReading(path("copy.zip")));
    // Three entries: mimetype, a.txt and the new b.txt, with b.txt last.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"b.txt", "bravo"}));
}

TEST_F(PkgWrite, SaveAsWritesTheCurrentStateElsewhere)
{
    test::writeFile(path("orig.zip"), test::conformingArchive({{"a.txt", "alpha"}}));
    SPRefType<IPackage> package =
        factory().openPackage(path("orig.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "b.txt", "bravo");
    package->saveAs(path("saved.zip"));
    package->close();
    EXPECT_EQ(test::readAllEntries(test::openForReading(path("orig.zip"))).size(), 2u);
    EXPECT_EQ(test::readAllEntries(test::openForReading(path("saved.zip"))).size(), 3u);
}

TEST_F(PkgWrite, CancelledRebuildLeavesEverythingAsItWas)
{
    const std::string original = test::conformingArchive({{"a.txt", "alpha"}});
    test::writeFile(path("c.zip"), original);
    SPRefType<IPackage> package =
        factory().openPackage(path("c.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "a.txt", "changed");
    writeEntry(*package, "b.txt", "bravo");
    package->cancelUpdate();
    EXPECT_EQ(contentOf(*package, "a.txt"), "alpha");
    EXPECT_FALSE(package->entryExists("b.txt"));
    // Cancelling discards both the replaced and the new entry and clears the modified state.
    EXPECT_FALSE(package->isModified());
    package->close();
    EXPECT_EQ(test::readFile(path("c.zip")), original);
    EXPECT_TRUE(tempFilesIn(tempFolder()).empty());
}

TEST_F(PkgWrite, CancelledAppendRestoresThePreviousDirectory)
{
    SPRefType<IPackage> package =
        factory().createConformingPackage(path("n.zip"), "application/x-test", true, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "first.txt", "one");
    package->endUpdate();
    // Taken after the first update, so the cancelled append can be compared byte for byte against
    // it.
    const std::string afterFirst = test::readFile(path("n.zip"));
    package->beginUpdate();
    writeEntry(*package, "second.txt", kLong);
    package->cancelUpdate();
    EXPECT_FALSE(package->entryExists("second.txt"));
    package->close();
    // The cancelled append must also restore the directory on disk, not only in memory.
    EXPECT_EQ(test::readFile(path("n.zip")), afterFirst);

    // A later update appends in place.
    SPRefType<IPackage> again =
        factory().openPackage(path("n.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    again->beginUpdate();
    writeEntry(*again, "third.txt", "three");
    again->endUpdate();
    again->close();
    auto entries = test::readAllEntries(test::openForReading(path("n.zip")));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"third.txt", "three"}));
}

TEST_F(PkgWrite, TwoOutputStreamsAtOnce)
{
    SPRefType<IPackage> package =
        factory().createConformingPackage(path("two.zip"), "application/x-test", true, nullptr, nullptr, nullptr);
    package->beginUpdate();
    SPRefType<IPkgStream> first = package->getFile("first.txt", true)->open(std::ios::out, false);
    SPRefType<IPkgStream> second = package->getFile("second.txt", true)->open(std::ios::out, false);
    SPRefType<IPkgStream> third = package->getFile("third.txt", true)->open(std::ios::out, false);
    std::string expected[3];
    const char* words[3] = {"first ", "second ", "third "};
    // The three streams are written in turns, 1000 lines each, so their data interleaves while
    // they are open together.
    for (int i = 0; i < 1000; ++i) {
        // to_string matches the stream's formatting of non-negative ints, so the expected text
        // equals what the streams receive.
        for (int s = 0; s < 3; ++s)
            expected[s] += words[s] + std::to_string(i) + "\n";
        *first << words[0] << i << "\n";
        *second << words[1] << i << "\n";
        *third << words[2] << i << "\n";
    }
    // endUpdate with streams open throws kPkgErrIllegalState and leaves the update running, which
    // is why the later endUpdate succeeds.
    try {
        package->endUpdate();
        FAIL() << "update ended with open streams";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrIllegalState);
    }
    // The streams close in a different order from the one they opened in, yet the entries still
    // list in creation order.
    second->close();
    first->close();
    third->close();
    package->endUpdate();
    package->close();
    auto entries = test::readAllEntries(test::openForReading(path("two.zip")));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].second, expected[0]);
    EXPECT_EQ(entries[2].second, expected[1]);
    EXPECT_EQ(entries[3].second, expected[2]);
    EXPECT_TRUE(tempFilesIn(tempFolder()).empty());
}

// Only the method changes and no data is written; endUpdate must recode the existing data.
TEST_F(PkgWrite, ChangingTheMethodRecodesExistingData)
{
    test::writeFile(path("m.zip"), test::conformingArchive({{"long.txt", kLong}}));
    SPRefType<IPackage> package =
        factory().openPackage(path("m.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    package->getFile("long.txt", false)->setCompressionMethod(kPkgMethodStored);
    package->endUpdate();
    SPRefType<IPkgFile> file = package->getFile("long.txt", false);
    EXPECT_EQ(file->getCompressionMethod(), kPkgMethodStored);
    // Once stored, the compressed size equals the uncompressed length.
    EXPECT_EQ(file->getCompressedSize(), static_cast<long long>(kLong.size()));
    EXPECT_EQ(contentOf(*package, "long.txt"), kLong);
}

TEST_F(PkgWrite, CommentAndEntryPropertiesAreWritten)
{
    SPRefType<IPackage> package =
        factory().createConformingPackage(path("p.zip"), "application/x-test", true, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "a.txt", "alpha");
    package->setProperty(kPropArchiveComment, "the comment");
    SPRefType<IPkgFile> file = package->getFile("a.txt", false);
    // The property values are hex text that must come back exactly as given.
    file->setProperty(kPropDOSDate, "215A");
    file->setProperty(kPropDOSTime, "2C7B");
    file->setProperty(kPropMacTypeCreator, "5445585474747874");
    package->endUpdate();
    package->close();

    std::string bytes = test::readFile(path("p.zip"));
    // The archive comment is the last 11 bytes of the file.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "the comment");
    SPRefType<IPackage> reopened = test::openForReading(path("p.zip"));
    std::string value;
    ASSERT_TRUE(reopened->getProperty(kPropArchiveComment, value));
    EXPECT_EQ(value, "the comment");
    SPRefType<IPkgFile> again = reopened->getFile("a.txt", false);
    ASSERT_TRUE(again->getProperty(kPropDOSDate, value));
    EXPECT_EQ(value, "215A");
    ASSERT_TRUE(again->getProperty(kPropDOSTime, value));
    EXPECT_EQ(value, "2C7B");
    ASSERT_TRUE(again->getProperty(kPropMacTypeCreator, value));
    EXPECT_EQ(value, "5445585474747874");
}

// Each row pairs a misuse with its expected code; SCOPED_TRACE names the failing row, and a row
// that throws nothing is reported without stopping the loop.
TEST_F(PkgWrite, StateErrors)
{
    test::writeFile(path("s.zip"), test::conformingArchive({{"a.txt", "alpha"}}));
    SPRefType<IPackage> readOnly = test::openForReading(path("s.zip"));
    SPRefType<IPackage> writable =
        factory().openPackage(path("s.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    struct Row {
        const char* name;
        std::function<void()> action;
        int code;
    };
    const Row rows[] = {
        {"update_read_only", [&] { readOnly->beginUpdate(); }, kPkgErrUpdateRequiresWrite},
        {"update_target_without_out", [&] { readOnly->beginUpdate(path("x.zip"), std::ios::in); },
         kPkgErrUpdateRequiresWrite},
        {"create_without_update", [&] { writable->getFile("new.txt", true); }, kPkgErrUpdateNotInProgress},
        {"mimetype_without_update", [&] { writable->setMIMEType("a/b"); }, kPkgErrUpdateNotInProgress},
        {"end_without_update", [&] { writable->endUpdate(); }, kPkgErrUpdateNotInProgress},
        {"cancel_without_update", [&] { writable->cancelUpdate(); }, kPkgErrUpdateNotInProgress},
        {"remove_without_update", [&] { writable->getFile("a.txt", false)->remove(); }, kPkgErrUpdateNotInProgress},
        {"write_to_read_only", [&] { readOnly->getFile("a.txt", false)->open(std::ios::out, false); },
         kPkgErrInputOnly},
        {"write_without_update", [&] { writable->getFile("a.txt", false)->open(std::ios::out, false); },
         kPkgErrUpdateNotInProgress},
        {"file_over_folder",
         [&] {
             writable->beginUpdate();
             writable->getDirectory("dir", true);
             // The row cancels its own update when it fails, so later rows see writable without an
             // update in progress.
             try {
                 writable->getFile("dir", true);
             } catch (...) {
                 writable->cancelUpdate();
                 throw;
             }
         },
         kPkgErrDirectoryExists},
        {"open_both_ways", [&] { readOnly->getFile("a.txt", false)->open(std::ios::in | std::ios::out, false); },
         kPkgErrInvalidOpenMode},
        {"missing_entry", [&] { readOnly->getFile("nothing", false); }, kPkgErrEntryNotFound},
        {"folder_as_file", [&] { readOnly->getFile("dir/", false); }, kPkgErrBadArgument},
        {"bad_open_mode",
         [&] { factory().openPackage(path("s.zip"), std::ios::trunc, nullptr, nullptr, nullptr); },
         kPkgErrUnsupportedOperation},
        {"missing_file", [&] { test::openForReading(path("none.zip")); }, kPkgErrOpeningFile},
        {"update_twice",
         [&] {
             // The second call throws while the first update stays open, which is why cancelUpdate
             // follows the loop.
             writable->beginUpdate();
             writable->beginUpdate();
         },
         kPkgErrUpdateInProgress},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.action();
            ADD_FAILURE() << "no error";
        } catch (const PkgException& error) {
            EXPECT_EQ(error.getErrorCode(), row.code) << error.describe();
        }
    }
    writable->cancelUpdate();
    writable->close();
    // After close, every call is expected to throw kPkgErrIllegalState.
    try {
        writable->getFile("a.txt", false);
        ADD_FAILURE() << "a closed package answered";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrIllegalState);
    }
}

TEST_F(PkgWrite, InitOfAnOpenPackageFails)
{
    test::writeFile(path("s.zip"), test::conformingArchive({{"a.txt", "alpha"}}));
    // The package is created directly and opened through init; a second init on the same object
    // must be refused.
    SPRefType<zip::ZipPackage> package = zip::ZipPackage::create(nullptr, nullptr, nullptr);
    package->init(BasePkgFSFile::open(path("s.zip"), "rb"), std::ios::in, path("s.zip"));
    try {
        package->init(BasePkgFSFile::open(path("s.zip"), "rb"), std::ios::in, path("s.zip"));
        FAIL() << "opened twice";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrAlreadyOpen);
    }
}

TEST_F(PkgWrite, WriteOnlyPackageCannotBeRead)
{
    SPRefType<IPackage> package = factory().openPackage(path("w.zip"), std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "a.txt", "alpha");
    try {
        // An output-only package refuses reads even of an entry it has just written.
        contentOf(*package, "a.txt");
        FAIL() << "read from a write-only package";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrWriteOnly);
    }
    package->endUpdate();
    package->close();
    // After close, the same file reads normally.
    EXPECT_EQ(contentOf(*test::openForReading(path("w.zip")), "a.txt"), "alpha");
}

TEST_F(PkgWrite, MimetypeMustComeFirstWhenAppending)
{
    // Opened output-only, so entries are appended in order, and the mimetype entry can no longer
    // come first once a.txt is written.
    SPRefType<IPackage> package = factory().openPackage(path("late.zip"), std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    writeEntry(*package, "a.txt", "alpha");
    try {
        package->setMIMEType("application/x-test");
        FAIL() << "a late mimetype was accepted";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrConformance);
    }
    package->endUpdate();
}

// Overrides the value SetUp set; the next test's SetUp restores its own.
TEST_F(PkgWrite, TemporaryFilesNeedAFolder)
{
    // A cache folder that cannot be made leaves no place for temporary files.
    test::writeFile(path("blocker"), "a file, not a folder");
    ::setenv("XDG_CACHE_HOME", path("blocker").c_str(), 1);
    test::writeFile(path("t.zip"), test::conformingArchive({{"a.txt", "alpha"}}));
    SPRefType<IPackage> package =
        factory().openPackage(path("t.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    // The failure shows at the first write that needs a temporary file, not at beginUpdate.
    try {
        writeEntry(*package, "b.txt", "bravo");
        FAIL() << "wrote without a temporary folder";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrCreatingTempFile);
    }
    package->cancelUpdate();
}

} // namespace
} // namespace pkg
