/*
 * Drives the buffered writer and reader over a RecordingChannel whose call log shows exactly when
 * buffering reaches the channel and with what sizes. It also covers ReadFully and MemoryChannel.
 * Some tests static_cast the interface pointer to the concrete BufferedWriter or BufferedReader to
 * reach members the interfaces lack, such as marks, Buffered, AwaitInput and the inline-buffer
 * check.
 */
#include "ChannelTestSupport.h"

#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/MemoryChannel.h>

using namespace kqfoundation;
using namespace kqfoundation::io;
using kqtest::Log;
using kqtest::MessageOf;
using kqtest::RecordingChannel;

namespace {

class BufferedWriterTest : public kqtest::PoolTest {
protected:
    // AdoptRef takes the channel's first reference, so the fixture holds the only one; the release
    // test relies on this when it expects a retain count of 1.
    Ref<RecordingChannel> m_channel = AdoptRef(new RecordingChannel());
};

// Ten bytes against a capacity of 4 are never copied into the buffer: the log shows a single
// write(10).
TEST_F(BufferedWriterTest, LargeWritesPassStraightThrough)
{
    IKQBufferedWriter* writer = IKQBufferedWriter::Writer(m_channel.Get(), 4);
    EXPECT_EQ(writer->Write("0123456789", 10), 10u);
    EXPECT_EQ(m_channel->Log(), (Log { "write(10)" }));
    EXPECT_EQ(m_channel->Written(), "0123456789");
}

TEST_F(BufferedWriterTest, SmallWritesAreBufferedUntilTheyNoLongerFit)
{
    IKQBufferedWriter* writer = IKQBufferedWriter::Writer(m_channel.Get(), 4);
    writer->Write("abc", 3);
    EXPECT_EQ(m_channel->Log(), Log {});
    // 3 buffered plus 3 new exceeds the capacity of 4, so "abc" goes out as write(3) and "def"
    // takes its place.
    writer->Write("def", 3);
    EXPECT_EQ(m_channel->Log(), (Log { "write(3)" }));
    // One more byte brings the buffer to exactly 4, which still fits, so nothing is written.
    writer->Write("g", 1);
    EXPECT_EQ(m_channel->Log(), (Log { "write(3)" }));
    // A write of the buffer's size first empties the buffer, then goes through.
    writer->Write("hijk", 4);
    EXPECT_EQ(m_channel->Log(), (Log { "write(3)", "write(4)", "write(4)" }));
    writer->Write("l", 1);
    // Flush first forwards the one pending byte as write(1), then calls the channel's Flush, in
    // that order.
    writer->Flush();
    EXPECT_EQ(m_channel->Log(), (Log { "write(3)", "write(4)", "write(4)", "write(1)", "flush" }));
    EXPECT_EQ(m_channel->Written(), "abcdefghijkl");
}

// Close writes what is pending, flushes and closes the channel, in that order; afterwards every
// call, including a second Close, throws KQIllegalState.
TEST_F(BufferedWriterTest, CloseFlushesAndClosesThenRefusesEverything)
{
    IKQBufferedWriter* writer = IKQBufferedWriter::Writer(m_channel.Get(), 16);
    writer->Write("xy", 2);
    writer->Close();
    EXPECT_EQ(m_channel->Log(), (Log { "write(2)", "flush", "close" }));
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { writer->Write("z", 1); }), "Channel Closed");
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { writer->Flush(); }), "Channel Closed");
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { writer->Close(); }), "Channel Closed");
}

// The writer is released when the inner pool scope ends without Flush or Close, so its four
// pending bytes never reach the channel; the retain count back at 1 shows it no longer holds the
// channel.
TEST_F(BufferedWriterTest, ReleasedWithoutFlushLosesTheBuffer)
{
    {
        base::AutoReleasePoolScope inner;
        IKQBufferedWriter::Writer(m_channel.Get(), 16)->Write("lost", 4);
    }
    EXPECT_EQ(m_channel->Log(), Log {});
    EXPECT_EQ(m_channel->RetainCount(), 1);
}

TEST_F(BufferedWriterTest, RefusesReadsAndBadArguments)
{
    IKQBufferedWriter* writer = IKQBufferedWriter::Writer(m_channel.Get(), 16);
    char byte;
    EXPECT_EQ(MessageOf<base::KQUnsupportedOperation>([&] { writer->Read(&byte, 1); }), "Read() not supported");
    EXPECT_EQ(MessageOf<base::KQNullPtr>([] { IKQBufferedWriter::Writer(nullptr, 16); }), "");
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { IKQBufferedWriter::Writer(m_channel.Get(), -1); }), "size < 0");
    // OSHandle is passed through from the channel, which reports 42.
    EXPECT_EQ(writer->OSHandle(), 42);
}

TEST_F(BufferedWriterTest, RollBackTakesBackOnlyWhatIsStillBuffered)
{
    auto* writer = static_cast<BufferedWriter*>(IKQBufferedWriter::Writer(m_channel.Get(), 8));
    writer->Write("ab", 2);
    BufferedWriter::Mark mark = writer->CurrentMark();
    writer->Write("cd", 2);
    // The mark was taken with 2 bytes buffered, so rolling back drops "cd" and succeeds.
    EXPECT_TRUE(writer->RollBack(mark));
    EXPECT_EQ(writer->Buffered(), 2u);
    mark = writer->CurrentMark();
    // With 2 buffered, 10 more exceed the capacity of 8: "ab" is written out and the 10 bytes go
    // straight through, so the marked bytes are no longer buffered and RollBack returns false. The
    // final content shows that nothing was lost.
    writer->Write("0123456789", 10);
    EXPECT_FALSE(writer->RollBack(mark));
    writer->Flush();
    EXPECT_EQ(m_channel->Written(), "ab0123456789");
}

class BufferedReaderTest : public kqtest::PoolTest { };

TEST_F(BufferedReaderTest, SmallReadsRefillTheBufferLargeOnesGoStraightThrough)
{
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel("abcdefghijklmnopqrstuvwxyz"));
    IKQBufferedReader* reader = IKQBufferedReader::Reader(channel.Get(), 8);
    char out[32] = {};
    // The first small read fills the whole 8-byte buffer and hands out 3 of its bytes, leaving 5.
    EXPECT_EQ(reader->Read(out, 3), 3u);
    EXPECT_EQ(channel->Log(), (Log { "read(8)=8" }));
    // Five buffered bytes, then an empty buffer and 7 more wanted: a refill.
    EXPECT_EQ(reader->Read(out + 3, 12), 12u);
    EXPECT_EQ(channel->Log(), (Log { "read(8)=8", "read(8)=8" }));
    // The buffer holds 1 byte; the remaining 9 are at least a buffer's worth.
    EXPECT_EQ(reader->Read(out + 15, 10), 10u);
    EXPECT_EQ(channel->Log(), (Log { "read(8)=8", "read(8)=8", "read(9)=9" }));
    EXPECT_EQ(std::string(out, 25), "abcdefghijklmnopqrstuvwxy");
    // The end: fewer bytes than asked for, then 0.
    EXPECT_EQ(reader->Read(out, 5), 1u);
    EXPECT_EQ(reader->Read(out, 5), 0u);
}

TEST_F(BufferedReaderTest, FillsTheCallersBufferAcrossShortReads)
{
    // The channel returns at most 3 bytes per call, so the reader has to keep reading until the
    // caller's 10 bytes are filled rather than stop after the first short read.
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel("0123456789", 3));
    IKQBufferedReader* reader = IKQBufferedReader::Reader(channel.Get(), 4);
    char out[10] = {};
    EXPECT_EQ(reader->Read(out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
}

TEST_F(BufferedReaderTest, AwaitInputReadsOnlyWhenTheBufferIsEmptyAndReportsTheEnd)
{
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel("abc"));
    auto* reader = static_cast<BufferedReader*>(IKQBufferedReader::Reader(channel.Get(), 8));
    EXPECT_TRUE(reader->AwaitInput());
    EXPECT_EQ(reader->Buffered(), 3u);
    EXPECT_TRUE(reader->AwaitInput()); // Bytes are waiting: no read.
    EXPECT_EQ(channel->Log(), (Log { "read(8)=3" }));
    char out[3];
    EXPECT_EQ(reader->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    // With the buffer empty, AwaitInput reads again, gets 0 bytes and reports the end with false.
    EXPECT_FALSE(reader->AwaitInput());
    EXPECT_EQ(channel->Log(), (Log { "read(8)=3", "read(8)=0" }));
}

TEST_F(BufferedReaderTest, CloseClosesTheChannelAndRefusesEverything)
{
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel("abc"));
    IKQBufferedReader* reader = IKQBufferedReader::Reader(channel.Get(), 8);
    char out[4];
    EXPECT_EQ(MessageOf<base::KQUnsupportedOperation>([&] { reader->Write("x", 1); }), "Write() not supported");
    reader->Close();
    EXPECT_EQ(channel->Log(), (Log { "close" }));
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { reader->Read(out, 1); }), "Channel Closed");
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { reader->Close(); }), "Channel Closed");
    // A null channel and a negative size are refused as the writer refuses them, with the same
    // exception types and messages.
    EXPECT_EQ(MessageOf<base::KQNullPtr>([] { IKQBufferedReader::Reader(nullptr, 8); }), "");
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { IKQBufferedReader::Reader(channel.Get(), -1); }), "size < 0");
}

TEST_F(BufferedReaderTest, SmallBuffersShareTheReadersAllocation)
{
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel());
    auto* small = static_cast<BufferedReader*>(IKQBufferedReader::Reader(channel.Get(), 8191));
    auto* large = static_cast<BufferedReader*>(IKQBufferedReader::Reader(channel.Get(), 8192));
    // 8191 bytes is still placed inline, while 8192 gets a separate allocation.
    EXPECT_TRUE(small->HasInlineBuffer());
    EXPECT_FALSE(large->HasInlineBuffer());
    // BufferSize reports the size asked for, without rounding.
    EXPECT_EQ(small->BufferSize(), 8191u);
}

class ReadFullyTest : public kqtest::PoolTest { };

TEST_F(ReadFullyTest, ReadsAcrossShortReadsAndReportsTheEnd)
{
    Ref<RecordingChannel> channel = AdoptRef(new RecordingChannel("abcdefg", 2));
    char out[8] = {};
    // With 2 bytes per Read call, 5 bytes take three calls. ReadFully is not defined by
    // RecordingChannel, so this exercises the inherited version over its Read.
    channel->ReadFully(out, 5);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // Only 2 bytes remain when 3 are asked for, so ReadFully throws KQEndOfFile instead of
    // returning a short count.
    EXPECT_EQ(MessageOf<KQEndOfFile>([&] { channel->ReadFully(out, 3); }), "<End Of File>");
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { channel->ReadFully(out, -1); }), "length < 0");
    EXPECT_EQ(MessageOf<base::KQNullPtr>([&] { channel->ReadFully(nullptr, 1); }), "");
}

class MemoryChannelTest : public kqtest::PoolTest { };

TEST_F(MemoryChannelTest, ReadsWhatItHoldsAndAppendsWhatIsWritten)
{
    MemoryChannel* channel = MemoryChannel::Channel("abc", 3);
    // Written bytes are appended after "abc", while reading starts from the beginning.
    channel->Write("de", 2);
    char out[8] = {};
    EXPECT_EQ(channel->Read(out, 4), 4u);
    EXPECT_EQ(channel->Read(out + 4, 4), 1u);
    EXPECT_EQ(channel->Read(out, 4), 0u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // Rewind resets only the read position, so the first 2 bytes can be read again; Clear then
    // drops the content itself.
    channel->Rewind();
    EXPECT_EQ(channel->Read(out, 2), 2u);
    channel->Clear();
    EXPECT_EQ(channel->Size(), 0u);
    EXPECT_EQ(channel->Read(out, 2), 0u);
    channel->Close();
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { channel->Write("x", 1); }), "Channel Closed");
}

}
