/*
 * Wraps a channel in a read-only buffer. Reader() either puts the buffer in the same zero-filled
 * allocation as the object, for sizes up to kInlineLimit, or takes pages from the VM allocator,
 * which the destructor then hands back. Read() serves bytes from the buffer first. It then reads a
 * large remainder straight into the caller's memory and refills the buffer for a small one.
 * AwaitInput() refills without consuming anything. After Close(), the methods Read, AwaitInput,
 * Flush and Close throw KQIllegalState.
 */
#include <kqfoundation/io/IKQBufferedReader.h>

#include <algorithm>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

namespace kqfoundation::io {

IKQBufferedReader* IKQBufferedReader::Reader(IKQChannel* channel, long size)
{
    base::KQAssert::CheckNotNull(channel);
    base::KQAssert::CheckSize(size);
    auto bytes = static_cast<std::size_t>(size);
    BufferedReader* reader;
    if (size <= kInlineLimit) {
        // With a null buffer, the constructor points m_buffer just past the object, which is where
        // the extra `bytes` of this allocation lie.
        reader = new (base::zerofill, bytes) BufferedReader(channel, bytes, nullptr, false);
    } else {
        auto* buffer = static_cast<unsigned char*>(base::IKQAllocator::VM_Allocator()->Allocate(bytes));
        // ownsPages is true, so the destructor returns these pages to the VM allocator.
        reader = new BufferedReader(channel, bytes, buffer, true);
    }
    return KQAutoRelease(reader);
}

BufferedReader::BufferedReader(IKQChannel* channel, std::size_t size, unsigned char* buffer, bool ownsPages)
    : m_channel(channel)
    , m_size(size)
    , m_buffer(buffer ? buffer : reinterpret_cast<unsigned char*>(this) + sizeof(BufferedReader))
    , m_ownsPages(ownsPages)
{
}

BufferedReader::~BufferedReader()
{
    if (m_ownsPages)
        base::IKQAllocator::VM_Allocator()->Deallocate(m_buffer);
}

void BufferedReader::CheckOpen() const
{
    if (m_closed)
        base::KQIllegalState::Throw("Channel Closed");
}

std::size_t BufferedReader::Read(void* buffer, std::size_t size)
{
    CheckOpen();
    base::KQAssert::CheckBlock(static_cast<long>(size), buffer);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t delivered = 0;
    while (delivered < size) {
        if (m_position < m_fill) {
            // Serves what is already buffered. For example, with size 100, nothing delivered yet,
            // m_position 10 and m_fill 40, this copies 30 bytes.
            std::size_t count = std::min(size - delivered, m_fill - m_position);
            std::memcpy(out + delivered, m_buffer + m_position, count);
            m_position += count;
            delivered += count;
            continue;
        }
        std::size_t wanted = size - delivered;
        // A remainder at least as large as the whole buffer goes straight into the caller's
        // memory, which saves a copy. With m_size 4096 and 10000 bytes wanted, the channel reads
        // into `out` directly.
        if (wanted >= m_size) {
            std::size_t count = m_channel->Read(out + delivered, wanted);
            // A zero count means the input has ended, so Read returns fewer than `size` bytes.
            if (count == 0)
                break;
            delivered += count;
            continue;
        }
        std::size_t count = m_channel->Read(m_buffer, m_size);
        if (count == 0)
            break;
        // The position is reset only after a nonzero refill, so at end of input the old state
        // remains consistent.
        m_position = 0;
        m_fill = count;
    }
    return delivered;
}

bool BufferedReader::AwaitInput()
{
    CheckOpen();
    // Returns true while buffered bytes remain. Otherwise it makes a single channel read, which
    // returns false at end of input.
    if (m_position < m_fill)
        return true;
    std::size_t count = m_channel->Read(m_buffer, m_size);
    if (count == 0)
        return false;
    m_position = 0;
    m_fill = count;
    return true;
}

std::size_t BufferedReader::Write(const void*, std::size_t)
{
    base::KQUnsupportedOperation::Throw("Write() not supported");
}

void BufferedReader::Flush()
{
    CheckOpen();
}

void BufferedReader::Close()
{
    // A second Close() throws instead of closing the channel again.
    CheckOpen();
    m_closed = true;
    // Clearing the fill discards unread bytes.
    m_position = m_fill = 0;
    m_channel->Close();
}

int BufferedReader::OSHandle() const
{
    return m_channel->OSHandle();
}

}
