/*
 * Exercises the Posix wrappers over system calls. Each failure must throw KQSysError, with a
 * message naming the call, its arguments, the errno and its text. Descriptor calls are run in
 * sequence on one real file, the file-tree walk must reach every entry, and time values must
 * convert both ways. Every test works inside the fixture's own TempDir, and paths come from Path.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <set>

#include <kqfoundation/io/IKQFileChannel.h>
#include <kqfoundation/posix/Posix.h>

using namespace kqfoundation;
using namespace kqfoundation::posix;
using kqtest::Text;

namespace {

class PosixTest : public kqtest::PoolTest {
protected:
    // Maps a bare name into the fixture's temporary directory.
    std::string Path(const std::string& name) { return m_dir.File(name); }
    kqtest::TempDir m_dir;
};

TEST_F(PosixTest, FailuresCarryTheCallsTextAndTheErrno)
{
    kqtest::WriteFileBytes(Path("file"), "x");
    std::string missing = Path("missing");
    std::string file = Path("file");
    // The expected texts carry Linux errno numbers and strerror wording. Mkdir prints its mode in
    // decimal, so 0755 shows as 493. The read, write, lseek and ftruncate messages name no
    // arguments.
    struct Row {
        std::function<void()> call;
        std::string expected;
    } rows[] = {
        { [&] { Posix::Open(missing.c_str(), io::IKQFileChannel::kRead, 0); }, "open('" + missing + "', 1) failed <2: No such file or directory>" },
        { [&] { Posix::Stat(missing.c_str()); }, "stat('" + missing + "') failed <2: No such file or directory>" },
        { [&] { Posix::Fstat(-1); }, "fstat('-1') failed <9: Bad file descriptor>" },
        { [&] { Posix::Unlink(missing.c_str()); }, "unlink('" + missing + "') failed <2: No such file or directory>" },
        { [&] { Posix::Mkdir(file.c_str(), 0755); }, "mkdir('" + file + "', 493) failed <17: File exists>" },
        { [&] { Posix::Chdir(missing.c_str()); }, "chdir('" + missing + "') failed <2: No such file or directory>" },
        { [&] { Posix::Dup(-1); }, "dup(-1) failed <9: Bad file descriptor>" },
        { [&] { Posix::Setenv("", "x", true); }, "setenv('', 'x') failed <22: Invalid argument>" },
        { [&] { Posix::Fcntl(-1, Posix::kGetStatusFlags, 0); }, "fcntl(-1, 3, 0) failed <9: Bad file descriptor>" },
        { [&] { Posix::FSync(-1); }, "fsync(-1) failed <9: Bad file descriptor>" },
        { [&] { char byte; Posix::Read(-1, &byte, 1); }, "read() failed <9: Bad file descriptor>" },
        { [&] { Posix::Write(-1, "x", 1); }, "write() failed <9: Bad file descriptor>" },
        { [&] { Posix::Lseek(-1, 0, 0); }, "lseek() failed <9: Bad file descriptor>" },
        { [&] { Posix::Ftruncate(-1, 0); }, "ftruncate() failed <9: Bad file descriptor>" },
        { [&] { Posix::Fts_open(""); }, "fts_open('') failed <2: No such file or directory>" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(kqtest::MessageOf<system::KQSysError>(row.call), row.expected);
}

TEST_F(PosixTest, DescriptorCallsRoundTrip)
{
    // The file is created with mode 0600, which Fstat must later report unchanged.
    int descriptor = Posix::Open(Path("data").c_str(), io::IKQFileChannel::kRead | io::IKQFileChannel::kWrite | io::IKQFileChannel::kCreate, 0600);
    EXPECT_EQ(Posix::Write(descriptor, "hello world", 11), 11u);
    // Whence 0 counts from the start, so the position becomes 6, where "world" begins.
    EXPECT_EQ(Posix::Lseek(descriptor, 6, 0), 6);
    char buffer[8] = {};
    EXPECT_EQ(Posix::Read(descriptor, buffer, 5), 5u);
    EXPECT_STREQ(buffer, "world");
    // Truncating to 5 leaves "hello" even though the position is at 11. Fstat's size of 5 confirms
    // that the truncation went through.
    Posix::Ftruncate(descriptor, 5);
    Posix::FSync(descriptor);
    FileStatus status = Posix::Fstat(descriptor);
    EXPECT_EQ(status.kind, FileStatus::kRegular);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(status.mode, 0600u);

    // The status flags are read, widened with the wrapper's non-blocking bit and written back.
    // They are then checked with the raw fcntl, so the wrapper's constant is matched against the
    // system's O_NONBLOCK.
    int flags = Posix::Fcntl(descriptor, Posix::kGetStatusFlags, 0);
    Posix::Fcntl(descriptor, Posix::kSetStatusFlags, flags | Posix::NonBlockingFlag());
    EXPECT_NE(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    // No close-on-exec flag was passed to Open, so this expects Open to set it by itself.
    EXPECT_NE(Posix::Fcntl(descriptor, Posix::kGetDescriptorFlags, 0) & Posix::CloseOnExecFlag(), 0);

    int copy = Posix::Dup(descriptor);
    EXPECT_NE(copy, descriptor);
    close(copy);
    close(descriptor);

    EXPECT_TRUE(Posix::Exists(Path("data").c_str()));
    // A path below a regular file counts as absent instead of throwing.
    EXPECT_FALSE(Posix::Exists(Path("data/below").c_str()));
    Posix::Unlink(Path("data").c_str());
    EXPECT_FALSE(Posix::Exists(Path("data").c_str()));
}

TEST_F(PosixTest, FileTreeWalkVisitsEveryEntry)
{
    Posix::Mkdir(Path("root").c_str(), 0755);
    Posix::Mkdir(Path("root/sub").c_str(), 0755);
    kqtest::WriteFileBytes(Path("root/sub/leaf"), "x");
    kqtest::WriteFileBytes(Path("root/top"), "x");
    std::unique_ptr<FileTree> tree = Posix::Fts_open(Path("root").c_str());
    FileTree::Entry entry;
    // The first read yields the root itself at level 0. Calling Fts_children right then lists the
    // root's direct entries, by bare name.
    ASSERT_TRUE(Posix::Fts_read(*tree, entry));
    EXPECT_EQ(entry.kind, FileTree::EntryKind::kDirectory);
    EXPECT_EQ(entry.level, 0);
    std::vector<std::string> children = Posix::Fts_children(*tree);
    EXPECT_EQ(std::set<std::string>(children.begin(), children.end()), (std::set<std::string> { "sub", "top" }));
    std::set<std::string> seen;
    // Directories come back a second time after their contents. Those postorder visits are
    // skipped, and the root prefix is cut, so each entry appears once as a relative path.
    while (Posix::Fts_read(*tree, entry)) {
        if (entry.kind != FileTree::EntryKind::kDirectoryPostorder)
            seen.insert(entry.path.substr(Path("root").size()));
    }
    EXPECT_EQ(seen, (std::set<std::string> { "/sub", "/sub/leaf", "/top" }));
}

TEST_F(PosixTest, WorkingDirectoryAndTime)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(Text(Posix::Getcwd()), cwd);
    KQTimeVal now = Posix::Gettimeofday();
    // Allows two seconds of drift between the two clocks being read.
    EXPECT_LE(std::abs(now.seconds - static_cast<int64_t>(std::time(nullptr))), 2);
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
}

TEST_F(PosixTest, TimeConversions)
{
    struct Row {
        double seconds;
        int64_t whole;
        int64_t micro;
        int64_t nano;
    } rows[] = {
        { 1.5, 1, 500000, 500000000 },
        { 0.0, 0, 0, 0 },
        { -1.25, -2, 750000, 750000000 },
        { 12.000001, 12, 1, 1000 },
    };
    for (const Row& row : rows) {
        KQTimeVal value = Posix::TimeVal(row.seconds);
        KQTimeSpec spec = Posix::TimeSpec(row.seconds);
        EXPECT_EQ(value.seconds, row.whole) << row.seconds;
        EXPECT_NEAR(static_cast<double>(value.microseconds), static_cast<double>(row.micro), 1.0) << row.seconds;
        EXPECT_EQ(spec.seconds, row.whole) << row.seconds;
        EXPECT_NEAR(static_cast<double>(spec.nanoseconds), static_cast<double>(row.nano), 1000.0) << row.seconds;
    }
    // Converts back: 2 + 250000 / 1e6 gives 2.25.
    EXPECT_DOUBLE_EQ(Posix::TimeVal(KQTimeVal { 2, 250000 }), 2.25);
}

TEST_F(PosixTest, MakepathConvertsToUTF8WithinTheLimit)
{
    // Makepath writes into the caller's buffer. The longest path that fits is kMaxPath - 1 bytes
    // plus the terminator. One byte more throws with errno 36, and a null string throws KQNullPtr.
    char buffer[Posix::kMaxPath];
    EXPECT_STREQ(Posix::Makepath(data::IKQString::UTF8String("/tmp/caf\xC3\xA9"), buffer), "/tmp/caf\xC3\xA9");
    std::string longest(Posix::kMaxPath - 1, 'p');
    EXPECT_EQ(std::string(Posix::Makepath(data::IKQString::UTF8String(longest.c_str()), buffer)), longest);
    std::string tooLong(Posix::kMaxPath, 'p');
    EXPECT_EQ(kqtest::MessageOf<system::KQSysError>([&] { Posix::Makepath(data::IKQString::UTF8String(tooLong.c_str()), buffer); }),
        "path too long: '" + tooLong + "' <36: File name too long>");
    kqtest::MessageOf<base::KQNullPtr>([&] { Posix::Makepath(nullptr, buffer); });
}

}
