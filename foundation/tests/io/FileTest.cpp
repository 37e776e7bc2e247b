/*
 * Tests the static IKQFile helpers against a temporary directory: existence checks, the path
 * length limit, deletion, creating and removing directories, listing, whole-file reads with an
 * optional shared lock and a size limit, and copying. Error messages are compared in full,
 * including the call, its arguments and the errno text, so any change to their wording shows up
 * here.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/io/IKQFile.h>

using namespace kqfoundation;
using namespace kqfoundation::io;
using kqtest::Text;

namespace {

class FileTest : public kqtest::PoolTest {
protected:
    data::IKQString* P(const std::string& name) { return data::IKQString::UTF8String(m_dir.File(name).c_str()); }
    std::string Path(const std::string& name) { return m_dir.File(name); }

    kqtest::TempDir m_dir;
};

// Collecting into a set makes the comparison ignore the order in which ListChildren returns
// entries; every element is taken to be an IKQString.
std::set<std::string> Names(data::IKQList* list)
{
    std::set<std::string> names;
    for (int32_t i = 0; i < list->Count(); ++i)
        names.insert(Text(static_cast<data::IKQString*>(list->Get(i))));
    return names;
}

TEST_F(FileTest, ExistsAndIsDirectory)
{
    kqtest::WriteFileBytes(Path("file"), "x");
    struct Row {
        std::string name;
        bool exists;
        bool directory;
    } rows[] = {
        { "file", true, false },
        { "", true, true },
        { "missing", false, false },
        { "missing/below", false, false },
        { "file/below", false, false }, // ENOTDIR counts as missing.
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IKQFile::Exists(P(row.name)), row.exists) << row.name;
        EXPECT_EQ(IKQFile::IsDirectory(P(row.name)), row.directory) << row.name;
    }
    EXPECT_EQ(Text(IKQFile::kSeparator), "/");
}

TEST_F(FileTest, PathsLongerThanTheLimitAreRejected)
{
    // 1101 characters in all, which the message reports as errno 36.
    std::string longPath = "/" + std::string(1100, 'a');
    data::IKQString* path = data::IKQString::UTF8String(longPath.c_str());
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { IKQFile::Exists(path); }),
        "path too long: '" + longPath + "' <36: File name too long>");
    // For the same path, TryDelete returns false instead of throwing.
    EXPECT_FALSE(IKQFile::TryDelete(path));
}

TEST_F(FileTest, DeleteAndTryDelete)
{
    kqtest::WriteFileBytes(Path("a"), "x");
    kqtest::WriteFileBytes(Path("b"), "x");
    IKQFile::Delete(P("a"));
    EXPECT_FALSE(IKQFile::Exists(P("a")));
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::Delete(P("a")); }),
        "unlink('" + Path("a") + "') failed <2: No such file or directory>");
    EXPECT_TRUE(IKQFile::TryDelete(P("b")));
    // TryDelete returns true only when it actually removed something; a second call finds nothing
    // and returns false.
    EXPECT_FALSE(IKQFile::TryDelete(P("b")));
}

TEST_F(FileTest, MkDirsMakesEveryMissingLevel)
{
    // Every missing level is created, and the trailing slashes are accepted.
    IKQFile::MkDirs(P("one/two/three//"));
    EXPECT_TRUE(IKQFile::IsDirectory(P("one/two/three")));
    IKQFile::MkDirs(P("one/two")); // Already there: nothing to do.
    IKQFile::MkDirs(P("one/two/four"));
    EXPECT_TRUE(IKQFile::IsDirectory(P("one/two/four")));

    struct stat info {};
    // umask has no read-only form, so it is set to 0 and restored at once just to learn the
    // current mask. New directories get 0777 less that mask; the messages below show 0777 as 511.
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(Path("one/two/three").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);

    kqtest::WriteFileBytes(Path("plain"), "x");
    // A plain file in the final position fails with KQFileExists, while a plain file in the middle
    // of the path fails with KQFileNotFound and ENOTDIR.
    EXPECT_EQ(kqtest::MessageOf<KQFileExists>([&] { IKQFile::MkDirs(P("plain")); }),
        "mkdir('" + Path("plain") + "', 511) failed <17: File exists>");
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::MkDirs(P("plain/below")); }),
        "mkdir('" + Path("plain/below") + "', 511) failed <20: Not a directory>");
}

TEST_F(FileTest, RmDirRemovesContentOnlyWhenRecursive)
{
    IKQFile::MkDirs(P("tree/sub/deeper"));
    kqtest::WriteFileBytes(Path("tree/file"), "x");
    kqtest::WriteFileBytes(Path("tree/sub/deeper/file"), "x");
    // A link to a directory outside: removed as a link, its target untouched.
    IKQFile::MkDirs(P("outside"));
    kqtest::WriteFileBytes(Path("outside/keep"), "x");
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/sub/link").c_str()), 0);

    // Without recursion a non-empty directory throws KQSysError with ENOTEMPTY and stays in place.
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { IKQFile::RmDir(P("tree"), false); }),
        "IKQFile::RmDir('" + Path("tree") + "') failed <39: Directory not empty>");
    EXPECT_TRUE(IKQFile::IsDirectory(P("tree")));
    IKQFile::RmDir(P("tree"), true);
    EXPECT_FALSE(IKQFile::Exists(P("tree")));
    EXPECT_TRUE(IKQFile::Exists(P("outside/keep")));

    IKQFile::RmDir(P("tree"), false); // Missing: not an error.
    IKQFile::MkDirs(P("empty"));
    IKQFile::RmDir(P("empty"), false);
    EXPECT_FALSE(IKQFile::Exists(P("empty")));
    kqtest::WriteFileBytes(Path("file"), "x");
    // A regular file is refused with ENOTDIR even when recursive is true.
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::RmDir(P("file"), true); }),
        "IKQFile::RmDir('" + Path("file") + "') failed <20: Not a directory>");
}

TEST_F(FileTest, ListChildrenNamesTheEntriesDirectlyInside)
{
    IKQFile::MkDirs(P("dir/sub"));
    kqtest::WriteFileBytes(Path("dir/a.txt"), "a");
    kqtest::WriteFileBytes(Path("dir/sub/hidden"), "b");
    kqtest::WriteFileBytes(Path("dir/.dot"), "c");
    ASSERT_EQ(symlink("/nowhere", Path("dir/dangling").c_str()), 0);
    // The set must match exactly: dot files and dangling links are listed, entries inside
    // subdirectories are not, and "." and ".." never appear.
    EXPECT_EQ(Names(IKQFile::ListChildren(P("dir"))), (std::set<std::string> { "a.txt", "sub", ".dot", "dangling" }));
    EXPECT_EQ(IKQFile::ListChildren(P("dir/sub/"))->Count(), 1);
    IKQFile::MkDirs(P("empty"));
    EXPECT_EQ(IKQFile::ListChildren(P("empty"))->Count(), 0);

    // A regular file and a missing path both give KQFileNotFound with the same message text.
    for (const char* name : { "dir/a.txt", "missing" }) {
        EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::ListChildren(P(name)); }),
            "ListChildren: '" + Path(name) + "' is not a directory <20: Not a directory>");
    }
}

TEST_F(FileTest, ReadReturnsTheWholeFile)
{
    std::string content;
    // 100000 bytes, enough to need more than one read chunk.
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>(i * 7);
    kqtest::WriteFileBytes(Path("data"), content);
    data::IKQData* data = IKQFile::Read(P("data"), false);
    ASSERT_EQ(data->Length(), static_cast<int32_t>(content.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->BytePtr()), content.size()), content);
    kqtest::WriteFileBytes(Path("empty"), "");
    // An empty file still yields a data object, with length 0.
    EXPECT_EQ(IKQFile::Read(P("empty"), true)->Length(), 0);
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::Read(P("missing"), false); }),
        "open('" + Path("missing") + "', 1) failed <2: No such file or directory>");
}

TEST_F(FileTest, ReadWithASharedLockWaitsForAnExclusiveHolder)
{
    kqtest::WriteFileBytes(Path("locked"), "content");
    int holder = open(Path("locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // The exclusive lock is held here, yet a read that asks for no lock returns at once with all 7
    // bytes.
    EXPECT_EQ(IKQFile::Read(P("locked"), false)->Length(), 7); // No lock asked: no waiting.

    std::atomic<bool> released { false };
    std::atomic<bool> readBeforeRelease { false };
    std::atomic<int> length { -1 };
    // The thread opens its own pool scope for the objects Read returns. released is set before the
    // unlock, so a Read that finished while the lock was still held would see it false.
    std::thread reader([&] {
        base::AutoReleasePoolScope pool;
        int32_t read = IKQFile::Read(P("locked"), true)->Length();
        readBeforeRelease = !released;
        length = read;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // A chance to read too early.
    released = true;
    flock(holder, LOCK_UN);
    reader.join();
    close(holder);
    EXPECT_FALSE(readBeforeRelease);
    EXPECT_EQ(length, 7);
}

TEST_F(FileTest, FilesOfTwoGigabytesAreTooLarge)
{
    int descriptor = open(Path("huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    // 2^31 bytes is one more than int32_t can hold, and int32_t is the type Length returns.
    ASSERT_EQ(ftruncate(descriptor, 2LL * 1024 * 1024 * 1024), 0); // Sparse: no disk used.
    close(descriptor);
    EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { IKQFile::Read(P("huge"), false); }),
        "File '" + Path("huge") + "' too large (size=2147483648)");
}

TEST_F(FileTest, CopyTakesDataModeAndExtendedAttributes)
{
    // 3 MiB plus 17 bytes, so the data does not end on a whole mebibyte.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    kqtest::WriteFileBytes(Path("source"), content);
    ASSERT_EQ(chmod(Path("source").c_str(), 0640), 0);
    // Not every file system accepts user attributes, so the attribute is compared only when
    // setting it worked.
    bool attributes = setxattr(Path("source").c_str(), "user.kqtest", "value", 5, 0) == 0;

    kqtest::WriteFileBytes(Path("copy"), std::string(10 * 1024 * 1024, 'x')); // Longer: must be cut.
    IKQFile::Copy(P("source"), P("copy"));
    EXPECT_TRUE(kqtest::ReadFileBytes(Path("copy")) == content);
    struct stat info {};
    ASSERT_EQ(stat(Path("copy").c_str(), &info), 0);
    // The mask 07777 also takes in the setuid, setgid and sticky bits, so the copy must match 0640
    // exactly.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(getxattr(Path("copy").c_str(), "user.kqtest", value, sizeof value), 5);
        EXPECT_STREQ(value, "value");
    } else {
        std::cout << "[ NOTE     ] the temporary file system keeps no user attributes; not compared\n";
    }
}

TEST_F(FileTest, CopyRefusesFoldersAndReportsFailures)
{
    IKQFile::MkDirs(P("folder"));
    // A folder as the source is refused with KQIllegalArgument before any copying starts.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([&] { IKQFile::Copy(P("folder"), P("to")); }),
        "IKQFile::Copy() called on folder: " + Path("folder"));
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::Copy(P("missing"), P("to")); }),
        "copyfile('" + Path("missing") + "', '" + Path("to") + "') failed <2: No such file or directory>");
    kqtest::WriteFileBytes(Path("source"), "x");
    // A missing destination directory is reported as KQFileNotFound with ENOENT, the same way as a
    // missing source.
    EXPECT_EQ(kqtest::MessageOf<KQFileNotFound>([&] { IKQFile::Copy(P("source"), P("no/dir")); }),
        "copyfile('" + Path("source") + "', '" + Path("no/dir") + "') failed <2: No such file or directory>");
}

}
