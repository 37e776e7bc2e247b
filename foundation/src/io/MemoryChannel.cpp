/*
 * An in-memory channel. Writes append to a KQMalloc buffer that grows as needed, and reads consume
 * from their own position, so written bytes can be read back in order. Clear() empties the channel
 * for reuse and keeps the capacity. Close() only makes later reads, writes and closes throw.
 */
#include <kqfoundation/io/MemoryChannel.h>

#include <algorithm>
#include <cstring>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

namespace kqfoundation::io {

MemoryChannel::MemoryChannel() = default;

MemoryChannel::MemoryChannel(const void* bytes, std::size_t size)
{
    base::KQAssert::CheckBlock(static_cast<long>(size), bytes);
    // The initial content goes in through Write(), so it leaves the read position at 0.
    Write(bytes, size);
}

MemoryChannel::~MemoryChannel()
{
    base::KQMalloc::Free(m_bytes);
}

MemoryChannel* MemoryChannel::Create(const void* bytes, std::size_t size)
{
    return new MemoryChannel(bytes, size);
}

MemoryChannel* MemoryChannel::Channel(const void* bytes, std::size_t size)
{
    return KQAutoRelease(Create(bytes, size));
}

void MemoryChannel::CheckOpen() const
{
    if (m_closed)
        base::KQIllegalState::Throw("Channel Closed");
}

std::size_t MemoryChannel::Read(void* buffer, std::size_t size)
{
    CheckOpen();
    base::KQAssert::CheckBlock(static_cast<long>(size), buffer);
    // Returns 0 once every written byte has been read. m_position never passes m_size.
    std::size_t count = std::min(size, m_size - m_position);
    if (count > 0)
        std::memcpy(buffer, m_bytes + m_position, count);
    m_position += count;
    return count;
}

std::size_t MemoryChannel::Write(const void* buffer, std::size_t size)
{
    CheckOpen();
    base::KQAssert::CheckBlock(static_cast<long>(size), buffer);
    if (size == 0)
        return 0;
    if (size > m_capacity - m_size) {
        // Grows at least to double, so repeated appends stay amortized. For example, with capacity
        // 256 and size 200, writing 100 bytes grows to max(300, 512, 256) = 512.
        std::size_t capacity = std::max({ m_size + size, 2 * m_capacity, std::size_t { 256 } });
        m_bytes = static_cast<unsigned char*>(base::KQMalloc::Realloc(m_bytes, capacity));
        m_capacity = capacity;
    }
    std::memcpy(m_bytes + m_size, buffer, size);
    m_size += size;
    return size;
}

void MemoryChannel::Close()
{
    CheckOpen();
    m_closed = true;
}

void MemoryChannel::Clear()
{
    m_size = 0;
    m_position = 0;
}

}
