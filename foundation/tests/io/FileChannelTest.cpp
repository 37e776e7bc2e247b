/*
 * Exercises IKQFileChannel on real files in a temporary directory. The tests check how mode bits
 * map to open flags, read back with fcntl, and how new files get their permissions. They also
 * cover positioning, size, truncation and append, an uncached round trip, and closing of the
 * descriptor when a channel is closed or destroyed.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kqfoundation/io/IKQFileChannel.h>

using namespace kqfoundation;
using namespace kqfoundation::io;

namespace {

class FileChannelTest : public kqtest::PoolTest {
protected:
    // P gives the IKQString path under the temporary directory that the channel API takes; Path
    // gives the same path as std::string for POSIX calls and helpers.
    data::IKQString* P(const std::string& name) { return data::IKQString::UTF8String(m_dir.File(name).c_str()); }
    std::string Path(const std::string& name) { return m_dir.File(name); }

    kqtest::TempDir m_dir;
};

// Reads 4096-byte chunks from the current position until Read returns 0, which ends the loop.
std::string ReadAll(IKQFileChannel* channel)
{
    std::string bytes;
    char buffer[4096];
    while (std::size_t count = channel->Read(buffer, sizeof buffer))
        bytes.append(buffer, count);
    return bytes;
}

TEST_F(FileChannelTest, ModeBitsChooseTheOpenFlags)
{
    kqtest::WriteFileBytes(Path("existing"), "0123456789");
    struct Row {
        const char* name;
        int mode;
        int accessMode;
        bool append;
    } rows[] = {
        { "existing", IKQFileChannel::kRead, O_RDONLY, false },
        { "existing", IKQFileChannel::kWrite, O_WRONLY, false },
        { "existing", IKQFileChannel::kRead | IKQFileChannel::kWrite, O_RDWR, false },
        { "existing", IKQFileChannel::kWrite | IKQFileChannel::kAppend, O_WRONLY, true },
        { "created", IKQFileChannel::kWrite | IKQFileChannel::kCreate, O_WRONLY, false },
        { "fresh", IKQFileChannel::kWrite | IKQFileChannel::kCreateNew, O_WRONLY, false },
    };
    // For each row the flags are read back from the descriptor. The access mode is masked with
    // O_ACCMODE, O_APPEND must appear only for kAppend, and every descriptor must carry
    // FD_CLOEXEC.
    for (const Row& row : rows) {
        IKQFileChannel* channel = IKQFileChannel::Open(P(row.name), row.mode);
        int flags = fcntl(channel->OSHandle(), F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, row.accessMode) << row.name << " " << row.mode;
        EXPECT_EQ((flags & O_APPEND) != 0, row.append) << row.name << " " << row.mode;
        EXPECT_NE(fcntl(channel->OSHandle(), F_GETFD) & FD_CLOEXEC, 0);
        channel->Close();
    }
    // kCreateNew on a file that exists fails with KQFileExists, and the message carries errno 17
    // and its text.
    EXPECT_EQ(kqtest::MessageOf<KQFileExists>([&] { IKQFileChannel::Open(P("existing"), IKQFileChannel::kWrite | IKQFileChannel::kCreateNew); }),
        "open() failed <17: File exists>");
}

TEST_F(FileChannelTest, NewFilesGetAllPermissionsBeforeTheUmask)
{
    // With umask 022, a file created with all permission bits ends up as 0777 & ~022 = 0755. The
    // old mask is restored at once, before the check.
    mode_t mask = umask(022);
    IKQFileChannel::Open(P("new"), IKQFileChannel::kWrite | IKQFileChannel::kCreate)->Close();
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(FileChannelTest, TruncateAppendPositionAndSize)
{
    kqtest::WriteFileBytes(Path("file"), "0123456789");
    Ref<IKQFileChannel> channel = IKQFileChannel::Open(P("file"), IKQFileChannel::kRead | IKQFileChannel::kWrite);
    EXPECT_EQ(channel->Size(), 10);
    EXPECT_EQ(channel->Position(4, IKQFileChannel::kSet), 4);
    EXPECT_EQ(channel->Write("ab", 2), 2u);
    EXPECT_EQ(channel->Position(), 6);
    // Size 10 minus 2 gives position 8, measured from the end.
    EXPECT_EQ(channel->Position(-2, IKQFileChannel::kEnd), 8);
    channel->Truncate(5);
    EXPECT_EQ(channel->Size(), 5);
    channel->Position(0, IKQFileChannel::kSet);
    // Truncating to 5 keeps "0123" and the 'a' written at offset 4, while the 'b' at offset 5 is
    // cut off.
    EXPECT_EQ(ReadAll(channel.Get()), "0123a");
    channel->Flush();
    channel->Close();
    channel->Close(); // Once only: the second is a no-op.
    // After Close the handle reads -1.
    EXPECT_EQ(channel->OSHandle(), -1);

    IKQFileChannel::Open(P("file"), IKQFileChannel::kWrite | IKQFileChannel::kTruncate)->Write("new", 3);
    EXPECT_EQ(kqtest::ReadFileBytes(Path("file")), "new");
    Ref<IKQFileChannel> appender = IKQFileChannel::Open(P("file"), IKQFileChannel::kWrite | IKQFileChannel::kAppend);
    // Under kAppend the seek back to 0 does not move writes, which still land at the end, giving
    // "new+tail".
    appender->Position(0, IKQFileChannel::kSet);
    appender->Write("+tail", 5);
    EXPECT_EQ(kqtest::ReadFileBytes(Path("file")), "new+tail");
}

TEST_F(FileChannelTest, UncachedChannelsReadAndWriteTheSameBytes)
{
    // 300000 bytes is not a multiple of 4096, so the uncached write and read also handle a partial
    // last block.
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    {
        Ref<IKQFileChannel> writer = AdoptRef(IKQFileChannel::Create(P("uncached"),
            IKQFileChannel::kWrite | IKQFileChannel::kCreate | IKQFileChannel::kNoCache));
        writer->Write(content.data(), content.size());
        writer->Flush();
    }
    Ref<IKQFileChannel> reader = IKQFileChannel::Open(P("uncached"), IKQFileChannel::kRead | IKQFileChannel::kNoCache);
    EXPECT_TRUE(ReadAll(reader.Get()) == content);
}

TEST_F(FileChannelTest, DestructionClosesTheDescriptor)
{
    int descriptor;
    {
        Ref<IKQFileChannel> channel = AdoptRef(IKQFileChannel::Create(P("file"), IKQFileChannel::kWrite | IKQFileChannel::kCreate));
        descriptor = channel->OSHandle();
        EXPECT_NE(fcntl(descriptor, F_GETFD), -1);
    }
    // Once the Ref goes out of scope the descriptor is no longer valid, so fcntl fails with -1.
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
    // StdError wraps descriptor 2.
    EXPECT_EQ(IKQChannel::StdError()->OSHandle(), 2);
}

}
