#pragma once
// A write buffer in front of another channel.
//
// A write of at least the buffer's size first writes out what is buffered and
// then goes straight through; a smaller one first writes out the buffer when
// the new bytes do not fit in the room left, then is copied into it. Flush
// writes the buffer out and flushes the channel underneath; Close flushes,
// closes the channel underneath and marks the writer closed, after which any
// use throws KQIllegalState "Channel Closed". A writer released without Flush
// or Close loses what it buffered. Read throws KQUnsupportedOperation
// "Read() not supported". One thread at a time.

#include <cstdint>
#include <cstring>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::io {

class IKQBufferedWriter : public IKQChannel {
public:
    using IKQChannel::IKQChannel;

    // The buffer is page-aligned. KQNullPtr for a null channel,
    // KQIllegalArgument "size < 0" for a negative size. Autoreleased; retains
    // the channel.
    static IKQBufferedWriter* Writer(IKQChannel* channel, long size);

    static constexpr long kDefaultSize = 8192;
};

class BufferedWriter final : public IKQBufferedWriter {
public:
    ~BufferedWriter() override;

    [[noreturn]] std::size_t Read(void* buffer, std::size_t size) override;
    // Returns `size`.
    std::size_t Write(const void* buffer, std::size_t size) override;
    void Flush() override;
    void Close() override;
    int OSHandle() const override;

    // The serializer's fast path: the same rules as Write, without a virtual call.
    void Append(const void* bytes, std::size_t size)
    {
        if (!m_closed && size < m_size && size <= m_size - m_fill) {
            std::memcpy(m_buffer + m_fill, bytes, size);
            m_fill += size;
        } else {
            Write(bytes, size);
        }
    }

    // Room for `size` bytes in the buffer, counted as written, when a write
    // of that size would be copied into the buffer as it is; else null and
    // nothing changes (the caller then uses Write).
    unsigned char* Claim(std::size_t size)
    {
        if (m_closed || size >= m_size || size > m_size - m_fill)
            return nullptr;
        unsigned char* room = m_buffer + m_fill;
        m_fill += size;
        return room;
    }

    // Where the stream stands, to take back bytes that have not left yet.
    struct Mark {
        uint64_t emitted;
        std::size_t fill;
    };
    Mark CurrentMark() const { return Mark { m_emitted, m_fill }; }
    // Drops what was written after the mark; false (and nothing changes) when
    // some of it has already gone to the channel underneath.
    bool RollBack(Mark mark);

    std::size_t BufferSize() const { return m_size; }
    std::size_t Buffered() const { return m_fill; }

private:
    friend class IKQBufferedWriter;
    BufferedWriter(IKQChannel* channel, std::size_t size);
    void CheckOpen() const;
    void WriteOut();
    void PassOn(const void* bytes, std::size_t size);

    Ref<IKQChannel> m_channel;
    std::size_t m_size;
    unsigned char* m_buffer = nullptr;
    std::size_t m_fill = 0;
    // Bytes handed to the channel underneath so far.
    uint64_t m_emitted = 0;
    bool m_closed = false;
};

}
