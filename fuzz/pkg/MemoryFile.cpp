/*
 * Implements MemoryFile over a caller-owned byte block: reads copy from a cursor that seek moves
 * freely and tell reports, while write and truncate always throw a package IO error, so the file
 * stays read-only.
 */
#include "MemoryFile.h"

#include <algorithm>
#include <cstring>

#include "pkg/BasePkgFSFileName.h"
#include "pkg/PackageException.h"

namespace pkg::fuzz {

SPRefType<IPkgFSFile> MemoryFile::create(const std::uint8_t* data, std::size_t size)
{
    return adoptRef<IPkgFSFile>(new MemoryFile(data, size));
}

std::size_t MemoryFile::read(void* buffer, std::size_t size)
{
    if (m_position >= m_size)
        return 0;
    // Copies at most what remains: with 10 bytes and the cursor at 7, a request for 8 copies 3 and
    // moves the cursor to 10.
    std::size_t step = std::min<std::uint64_t>(size, m_size - m_position);
    std::memcpy(buffer, m_data + m_position, step);
    m_position += step;
    return step;
}

void MemoryFile::write(const void*, std::size_t)
{
    throwPackageIOError(kPkgErrWritingFile, "read-only memory file");
}

void MemoryFile::seek(std::uint64_t offset)
{
    // Like a file, seeking past the end is allowed; reads there give nothing.
    m_position = offset;
}

void MemoryFile::truncate(std::uint64_t)
{
    throwPackageIOError(kPkgErrTruncating, "read-only memory file");
}

SPRefType<IPkgFSFileName> MemoryFile::getFileName()
{
    return BasePkgFSFileName::create(std::string());
}

} // namespace pkg::fuzz
