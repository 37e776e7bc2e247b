#pragma once
// A read buffer in front of another channel.
//
// Read(buffer, n) fills the caller's buffer completely unless the channel
// underneath reports its end (a read of 0), and returns the bytes delivered.
// When the buffer is empty and the caller asks for at least a buffer's worth,
// one read of the channel goes straight into the caller's memory; otherwise
// the buffer is refilled with one read of up to its size.
//
// Write throws KQUnsupportedOperation "Write() not supported". Close closes
// the channel underneath; any use after it throws KQIllegalState
// "Channel Closed". One thread at a time.

#include <cstring>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::io {

class IKQBufferedReader : public IKQChannel {
public:
    using IKQChannel::IKQChannel;

    // Buffers up to kInlineLimit bytes share the reader's allocation; larger
    // ones are page-aligned. KQNullPtr for a null channel, KQIllegalArgument
    // "size < 0" for a negative size. Autoreleased; retains the channel.
    static IKQBufferedReader* Reader(IKQChannel* channel, long size);

    static constexpr long kInlineLimit = 8191;
    static constexpr long kDefaultSize = 8192;
};

class BufferedReader final : public IKQBufferedReader {
public:
    ~BufferedReader() override;

    std::size_t Read(void* buffer, std::size_t size) override;
    [[noreturn]] std::size_t Write(const void* buffer, std::size_t size) override;
    void Flush() override;
    void Close() override;
    int OSHandle() const override;

    // The serializer's fast path: takes `size` bytes when the buffer already
    // holds them, else returns false and takes nothing.
    bool TakeBuffered(void* out, std::size_t size)
    {
        if (m_closed || m_fill - m_position < size)
            return false;
        std::memcpy(out, m_buffer + m_position, size);
        m_position += size;
        return true;
    }
    // Consumes `size` buffered bytes and returns where they are (valid until
    // the next read), or null when the buffer does not hold that many.
    const unsigned char* ConsumeBuffered(std::size_t size)
    {
        if (m_closed || m_fill - m_position < size)
            return nullptr;
        const unsigned char* bytes = m_buffer + m_position;
        m_position += size;
        return bytes;
    }

    // True when bytes are buffered or one read of the channel brought some;
    // false when the channel reports its end with nothing buffered. Lets a
    // caller tell a stream that ended between two messages from one cut
    // inside a message.
    bool AwaitInput();

    std::size_t BufferSize() const { return m_size; }
    std::size_t Buffered() const { return m_fill - m_position; }
    // True when the buffer shares the reader's allocation.
    bool HasInlineBuffer() const { return !m_ownsPages; }

    // Frees the inline buffer behind the object with it (see KQMemory).
    static void operator delete(BufferedReader* reader, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(reader, sizeof(BufferedReader) + (reader->m_ownsPages ? 0 : reader->m_size));
    }
    using IKQBufferedReader::operator delete;

private:
    friend class IKQBufferedReader;
    BufferedReader(IKQChannel* channel, std::size_t size, unsigned char* buffer, bool ownsPages);
    void CheckOpen() const;

    Ref<IKQChannel> m_channel;
    std::size_t m_size;
    unsigned char* m_buffer;
    std::size_t m_position = 0;
    std::size_t m_fill = 0;
    bool m_ownsPages;
    bool m_closed = false;
};

}
