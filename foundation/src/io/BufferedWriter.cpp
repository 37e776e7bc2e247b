/*
 * Collects writes in a VM-allocated buffer and passes them to the channel when the buffer would
 * overflow, on Flush() and on Close(). A write of at least the buffer's size goes to the channel
 * directly, after the pending bytes. m_emitted counts the bytes handed to the channel, and
 * together with m_fill it forms the mark that RollBack() checks, so only bytes still in the buffer
 * can be taken back.
 */
#include <kqfoundation/io/IKQBufferedWriter.h>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

namespace kqfoundation::io {

IKQBufferedWriter* IKQBufferedWriter::Writer(IKQChannel* channel, long size)
{
    base::KQAssert::CheckNotNull(channel);
    base::KQAssert::CheckSize(size);
    return KQAutoRelease(new BufferedWriter(channel, static_cast<std::size_t>(size)));
}

BufferedWriter::BufferedWriter(IKQChannel* channel, std::size_t size)
    : m_channel(channel)
    , m_size(size)
{
    // With size 0, m_buffer stays null and the destructor frees nothing. Every Write then passes
    // straight through, because size >= m_size always holds.
    if (size > 0)
        m_buffer = static_cast<unsigned char*>(base::IKQAllocator::VM_Allocator()->Allocate(size));
}

BufferedWriter::~BufferedWriter()
{
    if (m_buffer)
        base::IKQAllocator::VM_Allocator()->Deallocate(m_buffer);
}

void BufferedWriter::CheckOpen() const
{
    if (m_closed)
        base::KQIllegalState::Throw("Channel Closed");
}

std::size_t BufferedWriter::Read(void*, std::size_t)
{
    base::KQUnsupportedOperation::Throw("Read() not supported");
}

void BufferedWriter::PassOn(const void* bytes, std::size_t size)
{
    auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        std::size_t count = m_channel->Write(next, size);
        // A count of zero, or more than was asked, ends the loop with KQEndOfFile instead of
        // letting `size` wrap around.
        if (count == 0 || count > size)
            KQEndOfFile::Throw("<End Of File>");
        m_emitted += count;
        next += count;
        size -= count;
    }
}

void BufferedWriter::WriteOut()
{
    std::size_t fill = m_fill;
    // m_fill is cleared before passing on. If the channel throws part way, the buffer is left
    // empty and the same bytes are not sent a second time.
    m_fill = 0;
    PassOn(m_buffer, fill);
}

std::size_t BufferedWriter::Write(const void* bytes, std::size_t size)
{
    CheckOpen();
    base::KQAssert::CheckBlock(static_cast<long>(size), bytes);
    // Pending bytes go out first so the order is kept. With m_size 4096 and a 5000-byte write, the
    // buffered bytes are written, then all 5000 bytes are passed on.
    if (size >= m_size) {
        WriteOut();
        PassOn(bytes, size);
        return size;
    }
    // Only free room is checked. With m_size 4096 and m_fill 4000, a 200-byte write exceeds the 96
    // free bytes, so the buffer is written out first.
    if (size > m_size - m_fill)
        WriteOut();
    std::memcpy(m_buffer + m_fill, bytes, size);
    m_fill += size;
    return size;
}

void BufferedWriter::Flush()
{
    CheckOpen();
    WriteOut();
    m_channel->Flush();
}

void BufferedWriter::Close()
{
    CheckOpen();
    // The flag is set first, so a writer is closed even when the final write-out throws, and a
    // second Close() throws KQIllegalState.
    m_closed = true;
    // The channel underneath is closed even when the last bytes cannot go out.
    try {
        WriteOut();
        m_channel->Flush();
    } catch (...) {
        m_channel->Close();
        throw;
    }
    m_channel->Close();
}

int BufferedWriter::OSHandle() const
{
    return m_channel->OSHandle();
}

bool BufferedWriter::RollBack(Mark mark)
{
    // A mark stays valid only while nothing since it has gone to the channel and the fill has not
    // dropped below it. For example, with mark {emitted 0, fill 10} and current state {0, 50}, the
    // fill goes back to 10.
    if (mark.emitted != m_emitted || mark.fill > m_fill)
        return false;
    m_fill = mark.fill;
    return true;
}

}
