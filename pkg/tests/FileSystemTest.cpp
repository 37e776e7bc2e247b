/*
 * Checks how open modes map to stdio mode strings, and how the shared file system picks and cleans
 * up temporary files. The mode test walks a table of accepted modes. It then expects every
 * rejected mode to throw an unsupported-operation error whose diagnostic names the mode as an
 * integer. The temporary-file tests point the cache folder at a fresh directory through
 * environment variables before asking the singleton for paths, so they rely on the folder
 * following the variables at the time of each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "TestSupport.h"
#include "pkg/BasePkgFileSystem.h"
#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"

namespace pkg {
namespace {

TEST(PkgStdioMode, OpenModesMapToStdioModes)
{
    using std::ios;
    struct Row {
        ios::openmode mode;
        const char* stdio;
    };
    // binary and ate change nothing here: only in, out and trunc decide the string, and in|out
    // keeps the file (r+b) unless trunc asks for w+b.
    const Row rows[] = {
        {ios::out, "wb"},
        {ios::out | ios::trunc, "wb"},
        {ios::out | ios::binary | ios::ate, "wb"},
        {ios::in, "rb"},
        {ios::in | ios::binary, "rb"},
        {ios::in | ios::out, "r+b"},
        {ios::in | ios::out | ios::trunc, "w+b"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(stdioModeFor(row.mode), row.stdio) << static_cast<int>(row.mode);

    // trunc without out, app with out, and an empty mode have no stdio match; the
    // default-constructed mode prints as 0 in the diagnostic.
    for (ios::openmode bad : {ios::trunc, ios::in | ios::trunc, ios::app | ios::out, ios::openmode{}}) {
        try {
            stdioModeFor(bad);
            ADD_FAILURE() << "accepted " << static_cast<int>(bad);
        } catch (const PkgException& error) {
            EXPECT_EQ(error.getErrorCode(), kPkgErrUnsupportedOperation);
            EXPECT_EQ(error.diagnostic(), "Illegal open mode: " + std::to_string(static_cast<int>(bad)));
        }
    }
}

TEST(PkgFileSystem, TemporaryFilesLiveInTheCacheFolderAndGoAway)
{
    test::TempDir folder;
    ::setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    BasePkgFileSystem& files = BasePkgFileSystem::instance();
    EXPECT_EQ(files.getTempFolder(), folder.file("cache/TemporaryItems"));

    const std::string first = files.nextTempPath();
    const std::string second = files.nextTempPath();
    // Names are zpk followed by at least nine uppercase hex digits, and two calls in a row give
    // different names.
    const std::regex shape(folder.file("cache/TemporaryItems/") + "zpk[0-9A-F]{5,}[0-9A-F]{4}");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_NE(first, second);

    std::string path;
    {
        SPRefType<IPkgFSFile> temp = files.createTempFile();
        path = temp->getFileName()->getPath();
        temp->write("abc", 3);
        temp->seek(0);
        char back[3];
        ASSERT_EQ(temp->read(back, 3), 3u);
        EXPECT_EQ(std::string(back, 3), "abc");
        EXPECT_TRUE(test::pathExists(path));
    }
    // The temporary file is deleted once the last reference leaves the scope above.
    EXPECT_FALSE(test::pathExists(path));
}

TEST(PkgFileSystem, CacheFolderFallsBackToHome)
{
    test::TempDir folder;
    const char* home = std::getenv("HOME");
    // HOME may be unset, so the copy lets it be restored exactly; XDG_CACHE_HOME stays unset after
    // the test.
    const std::string savedHome = home ? home : "";
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", folder.path().c_str(), 1);
    EXPECT_EQ(BasePkgFileSystem::instance().getTempFolder(), folder.file(".cache/TemporaryItems"));
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
} // namespace pkg
