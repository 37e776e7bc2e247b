/*
 * A package stream that owns its buffer and the data behind it and keeps its file alive. close
 * flushes buffered output, then reports to the file: abandoned if the flush failed, closed
 * otherwise. The data is released in every outcome, so later reads and writes fail.
 */
#include "pkg/zip/ZipPkgStream.h"

#include "pkg/zip/ZipPkgFile.h"

namespace pkg::zip {

SPRefType<ZipPkgStream> ZipPkgStream::create(SPRefType<ZipPkgFile> file, std::unique_ptr<ZipPkgStreamData> data)
{
    return adoptRef(new ZipPkgStream(std::move(file), std::move(data)));
}

ZipPkgStream::ZipPkgStream(SPRefType<ZipPkgFile> file, std::unique_ptr<ZipPkgStreamData> data)
    : m_buffer(std::move(data)), m_file(std::move(file)), m_output(m_buffer.data() && m_buffer.data()->isOutput())
{
    attachBuffer(&m_buffer);
}

ZipPkgStream::~ZipPkgStream()
{
    try {
        close();
    } catch (...) {
        // Nothing may leave a destructor; callers that care close explicitly.
    }
}

void ZipPkgStream::close()
{
    if (!m_open)
        return;
    // Cleared first so the destructor does not retry a close that threw.
    m_open = false;
    if (m_output) {
        try {
            m_buffer.flushOutput();
        } catch (...) {
            m_file->streamAbandoned(*this);
            m_buffer.takeData();
            throw;
        }
        try {
            m_file->streamClosed(*this);
        } catch (...) {
            m_buffer.takeData();
            throw;
        }
    }
    m_buffer.takeData();
}

} // namespace pkg::zip
