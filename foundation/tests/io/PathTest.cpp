/*
 * Checks the path helpers of IKQPath against tables of inputs: joining two paths, splitting a path
 * into its directory and last name, and making a path absolute. Each row is built from plain UTF-8
 * text through S, and the result's text is compared. Null arguments must throw KQNullPtr. The
 * absolute-path case builds a symlink inside a temporary directory and compares against realpath
 * and getcwd.
 */
#include "TestSupport.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <kqfoundation/io/IKQPath.h>

using namespace kqfoundation;
using namespace kqfoundation::io;
using kqtest::Text;

namespace {

class PathTest : public kqtest::PoolTest { };

// Wraps UTF8String so that table rows can stay plain C strings.
data::IKQString* S(const std::string& text)
{
    return data::IKQString::UTF8String(text.c_str());
}

TEST_F(PathTest, Concat)
{
    // A second part that starts with / replaces the first part. A slash is added only when the
    // first part lacks one, so "a" + "" gives "a/", while "" + "" stays empty.
    struct Row {
        const char* a;
        const char* b;
        const char* expected;
    } rows[] = {
        { "", "b", "b" },
        { "", "", "" },
        { "a", "/b", "/b" },
        { "/usr/", "lib", "/usr/lib" },
        { "a/", "b", "a/b" },
        { "a", "b", "a/b" },
        { "/", "etc", "/etc" },
        { "a", "", "a/" },
        { "caf\xC3\xA9", "men\xC3\xBC", "caf\xC3\xA9/men\xC3\xBC" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Text(IKQPath::Concat(S(row.a), S(row.b))), row.expected) << row.a << " + " << row.b;
    kqtest::MessageOf<base::KQNullPtr>([] { IKQPath::Concat(nullptr, KQSTR("b")); });
    kqtest::MessageOf<base::KQNullPtr>([] { IKQPath::Concat(KQSTR("a"), nullptr); });
}

TEST_F(PathTest, DirectoryAndFilename)
{
    // Trailing slashes are dropped before splitting, so "name//" gives filename "name" and an
    // empty directory. The root, however many slashes it has, is its own directory and has an
    // empty filename.
    struct Row {
        const char* path;
        const char* directory;
        const char* filename;
    } rows[] = {
        { "/usr/lib/", "/usr", "lib" },
        { "/usr/lib", "/usr", "lib" },
        { "/usr", "/", "usr" },
        { "/", "/", "" },
        { "///", "/", "" },
        { "name", "", "name" },
        { "name//", "", "name" },
        { "", "", "" },
        { "a/b/c.txt", "a/b", "c.txt" },
        { "relative/dir/", "relative", "dir" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Text(IKQPath::Directory(S(row.path))), row.directory) << row.path;
        EXPECT_EQ(Text(IKQPath::Filename(S(row.path))), row.filename) << row.path;
    }
}

TEST_F(PathTest, AbsolutePathResolvesLinksAndJoinsMissingPathsToTheWorkingDirectory)
{
    kqtest::TempDir dir;
    kqtest::WriteFileBytes(dir.File("target"), "x");
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    // The link's result is compared with realpath's answer for the target rather than with the
    // literal path, so any links above the temporary directory resolve the same way on both sides.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.File("target").c_str(), resolved), nullptr);
    EXPECT_EQ(Text(IKQPath::AbsolutePath(S(dir.File("link")))), resolved);

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A path that does not exist is joined to the working directory as it stands, without being
    // resolved.
    EXPECT_EQ(Text(IKQPath::AbsolutePath(KQSTR("no-such-entry/below"))), std::string(cwd) + "/no-such-entry/below");
    EXPECT_EQ(Text(IKQPath::AbsolutePath(S(dir.File("missing")))), dir.File("missing"));

    // A path below a regular file fails with errno 20 rather than counting as missing, and the
    // message quotes the failed call with the full path.
    std::string through = dir.File("target") + "/below";
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQPath::AbsolutePath(S(through)); }),
        "realpath('" + through + "') failed <20: Not a directory>");
}

}
