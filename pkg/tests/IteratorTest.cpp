/*
 * Checks how BasePkgEntryIterator walks a small archive, both in directory order and under name
 * patterns, and how entries resolve paths and report their kind. SetUp builds the archive: a
 * mimetype entry, an explicit docs/ directory, two files below it, and top.txt. It is opened for
 * both reading and writing so that one test can start an update.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;

// Collects names with hasNext and next until the iterator runs out.
std::vector<std::string> walk(BasePkgEntryIterator iterator)
{
    std::vector<std::string> names;
    while (iterator.hasNext())
        names.push_back(iterator.next()->getName());
    return names;
}

class PkgIteration : public testing::Test {
protected:
    void SetUp() override
    {
        ArchiveBuilder builder;
        builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
        // The Unix mode 040755 (a directory with rwxr-xr-x) goes in the upper 16 bits of the
        // external attributes.
        builder.add(RawEntry{.name = "docs/", .externalAttributes = 040755u << 16});
        builder.add(RawEntry{.name = "docs/a.md", .data = "a"});
        // docs/deep gets no entry of its own.
        builder.add(RawEntry{.name = "docs/deep/b.txt", .data = "b"});
        builder.add(RawEntry{.name = "top.txt", .data = "t"});
        test::writeFile(m_folder.file("i.zip"), builder.build());
        ::setenv("XDG_CACHE_HOME", m_folder.file("cache").c_str(), 1);
        m_package = zip::ZipPackageFactory::getInstance()->openPackage(
            m_folder.file("i.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    }

    test::TempDir m_folder;
    SPRefType<IPackage> m_package;
};

TEST_F(PkgIteration, WalksDirectoryOrderWithPatterns)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(walk(BasePkgEntryIterator(m_package, "")),
              (Names{"mimetype", "docs/", "docs/a.md", "docs/deep/b.txt", "top.txt"}));
    // * matches across slashes, so docs/deep/b.txt is found as well as top.txt; in the next
    // pattern ? stands for exactly one character.
    EXPECT_EQ(walk(BasePkgEntryIterator(m_package, "*.txt")), (Names{"docs/deep/b.txt", "top.txt"}));
    EXPECT_EQ(walk(BasePkgEntryIterator(m_package, "docs/?.md")), (Names{"docs/a.md"}));
    // Walking a directory yields only the entries under it, with their full names from the package
    // root.
    EXPECT_EQ(walk(BasePkgEntryIterator(m_package->getDirectory("docs", false), "")),
              (Names{"docs/a.md", "docs/deep/b.txt"}));
    // A folder known only from the names below it.
    EXPECT_EQ(walk(BasePkgEntryIterator(m_package->getDirectory("docs/deep", false), "")), (Names{"docs/deep/b.txt"}));
}

TEST_F(PkgIteration, EntriesRemovedAfterTheStartAreSkipped)
{
    BasePkgEntryIterator iterator(m_package, "");
    EXPECT_EQ(iterator.next()->getName(), "mimetype");
    m_package->beginUpdate();
    // The iterator has already started; removing docs during the update takes docs/ and everything
    // under it out of the rest of the walk.
    m_package->getDirectory("docs", false)->remove();
    std::vector<std::string> rest;
    while (iterator.hasNext())
        rest.push_back(iterator.next()->getName());
    EXPECT_EQ(rest, std::vector<std::string>{"top.txt"});
    try {
        iterator.next();
        FAIL() << "an entry after the last";
    } catch (const PkgException& error) {
        EXPECT_EQ(error.getErrorCode(), kPkgErrEntryNotFound);
    }
    // The update is cancelled rather than committed.
    m_package->cancelUpdate();
}

TEST_F(PkgIteration, EntriesKnowTheirKindAndResolvePaths)
{
    SPRefType<IPkgFile> file = m_package->getFile("docs/deep/b.txt", false);
    EXPECT_EQ(file->getEntryType(), kPkgEntryFile);
    EXPECT_EQ(file->toDirectory(), nullptr);
    // Relative paths start from the file's folder, docs/deep. A leading slash starts from the
    // root, and climbing above the root throws.
    EXPECT_EQ(file->resolvePath("../a.md"), "docs/a.md");
    EXPECT_EQ(file->resolvePath("/top.txt"), "top.txt");
    EXPECT_THROW(file->resolvePath("../../../x"), PkgException);

    SPRefType<IPkgDirectory> docs = m_package->getDirectory("docs", false);
    EXPECT_EQ(docs->getEntryType(), kPkgEntryDirectory);
    EXPECT_EQ(docs->toFile(), nullptr);
    EXPECT_EQ(docs->getFile("deep/b.txt", false)->getName(), "docs/deep/b.txt");
    EXPECT_TRUE(docs->entryExists("a.md"));
    EXPECT_FALSE(docs->entryExists("b.txt"));
    EXPECT_EQ(m_package->getRootDirectory()->getFile("top.txt", false)->getSize(), 1u);
    // b.txt was built without external attributes, yet it reports mode 0644.
    EXPECT_EQ(file->getUnixMode(), 0644u);
}

} // namespace
} // namespace pkg
