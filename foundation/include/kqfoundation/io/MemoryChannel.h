#pragma once
// A channel in memory: reads return the bytes it holds, from the start,
// and writes append to them. Useful wherever a value is to be serialized
// into memory or read back from it.

#include <cstddef>

#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::io {

class MemoryChannel final : public IKQChannel {
public:
    // Starts with a copy of `size` bytes (none by default).
    MemoryChannel();
    MemoryChannel(const void* bytes, std::size_t size);
    ~MemoryChannel() override;

    // Owned / autoreleased.
    static MemoryChannel* Create(const void* bytes = nullptr, std::size_t size = 0);
    static MemoryChannel* Channel(const void* bytes = nullptr, std::size_t size = 0);

    // 0 once every byte has been read.
    std::size_t Read(void* buffer, std::size_t size) override;
    std::size_t Write(const void* buffer, std::size_t size) override;
    // Later reads and writes throw KQIllegalState "Channel Closed".
    void Close() override;
    int OSHandle() const override { return -1; }

    const unsigned char* Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_size; }
    std::size_t Position() const { return m_position; }
    // Reads start over from the first byte.
    void Rewind() { m_position = 0; }
    // Forgets every byte (the memory is kept for reuse).
    void Clear();

private:
    void CheckOpen() const;

    unsigned char* m_bytes = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_position = 0;
    bool m_closed = false;
};

}
