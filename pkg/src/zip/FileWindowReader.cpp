/*
 * Reads the byte range [start, end) of a file in order, through a buffer of up to 64 KiB. Each
 * refill seeks to the reader's own position first, so the file's position can be moved by other
 * code between refills.
 */
#include "zip/FileWindowReader.h"

#include <algorithm>
#include <cstring>

namespace pkg::zip {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

FileWindowReader::FileWindowReader(IPkgFSFileCommon& file, std::uint64_t start, std::uint64_t end)
    : m_file(file), m_position(start), m_end(std::max(start, end))
{
}

bool FileWindowReader::fill()
{
    // A refill never asks for bytes past the window's end. The buffer is grown to full size only
    // once.
    std::uint64_t wanted = std::min<std::uint64_t>(kBufferSize, m_end - m_position);
    if (m_buffer.size() < wanted)
        m_buffer.resize(kBufferSize);
    m_file.seek(m_position);
    std::size_t got = m_file.read(m_buffer.data(), static_cast<std::size_t>(wanted));
    m_bufferStart = 0;
    m_bufferEnd = got;
    return got > 0;
}

bool FileWindowReader::read(void* target, std::size_t count)
{
    // A read that would cross the end is refused before any bytes are copied, so it consumes
    // nothing.
    if (count > m_end - m_position)
        return false;
    auto* out = static_cast<unsigned char*>(target);
    std::size_t done = 0;
    while (done < count) {
        if (m_bufferStart == m_bufferEnd && !fill())
            return false;
        std::size_t step = std::min(count - done, m_bufferEnd - m_bufferStart);
        std::memcpy(out + done, m_buffer.data() + m_bufferStart, step);
        m_bufferStart += step;
        m_position += step;
        done += step;
    }
    return true;
}

} // namespace pkg::zip
