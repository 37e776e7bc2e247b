#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkg/IPkgFileSystem.h"

namespace pkg::zip {

// Buffered sequential reading of the byte range [start, end) of a file.
// A read that would cross `end` or that the file cannot satisfy fails;
// the reader is not used after a failure.
class FileWindowReader {
public:
    FileWindowReader(IPkgFSFileCommon& file, std::uint64_t start, std::uint64_t end);

    bool read(void* target, std::size_t count);
    std::uint64_t position() const { return m_position; }
    std::uint64_t remaining() const { return m_end - m_position; }

private:
    bool fill();

    IPkgFSFileCommon& m_file;
    std::uint64_t m_position;
    std::uint64_t m_end;
    std::vector<unsigned char> m_buffer;
    std::size_t m_bufferStart = 0;
    std::size_t m_bufferEnd = 0;
};

} // namespace pkg::zip
