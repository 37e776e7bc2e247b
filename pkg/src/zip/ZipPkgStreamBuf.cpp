/*
 * A std::streambuf over ZipPkgStreamData. Output gets a fixed put area at construction, and
 * flushOutput drains it into the data's write. Input fills its get area only in underflow, and
 * xsgetn hands out what is buffered before reading the rest straight into the caller's memory.
 * takeData clears both areas and returns the data; after that, reads give EOF and writes fail.
 */
#include "pkg/zip/ZipPkgStreamBuf.h"

#include <algorithm>
#include <cstring>

#include "pkg/PackageException.h"

namespace pkg::zip {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

ZipPkgStreamBuf::ZipPkgStreamBuf(std::unique_ptr<ZipPkgStreamData> data) : m_data(std::move(data))
{
    // Readers that take large blocks never need the buffer: it is made on
    // the first small read.
    if (m_data && m_data->isOutput()) {
        m_buffer.resize(kBufferSize);
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    } else {
        setg(nullptr, nullptr, nullptr);
    }
}

ZipPkgStreamBuf::~ZipPkgStreamBuf() = default;

std::unique_ptr<ZipPkgStreamData> ZipPkgStreamBuf::takeData()
{
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return std::move(m_data);
}

ZipPkgStreamBuf::int_type ZipPkgStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!m_data)
        return traits_type::eof();
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    std::size_t got = m_data->read(m_buffer.data(), m_buffer.size());
    if (got == 0)
        return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ZipPkgStreamBuf::xsgetn(char_type* target, std::streamsize count)
{
    std::streamsize done = 0;
    // Example: asking for 100 bytes with 30 buffered copies those 30 here. The loop below then
    // reads the other 70 directly from the data until it has them all or a read returns 0.
    std::streamsize buffered = std::min<std::streamsize>(count, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(target, gptr(), static_cast<std::size_t>(buffered));
        gbump(static_cast<int>(buffered));
        done = buffered;
    }
    if (!m_data)
        return done;
    while (done < count) {
        std::size_t got = m_data->read(target + done, static_cast<std::size_t>(count - done));
        if (got == 0)
            break;
        done += static_cast<std::streamsize>(got);
    }
    return done;
}

void ZipPkgStreamBuf::flushOutput()
{
    if (!m_data || !m_data->isOutput())
        return;
    std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0) {
        // Reset first: a failing write must not leave the bytes queued twice.
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        m_data->write(m_buffer.data(), static_cast<std::size_t>(pending));
    }
}

ZipPkgStreamBuf::int_type ZipPkgStreamBuf::overflow(int_type c)
{
    if (!m_data || !m_data->isOutput())
        return traits_type::eof();
    // Draining the full put area makes room for the pending character.
    flushOutput();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize ZipPkgStreamBuf::xsputn(const char_type* source, std::streamsize count)
{
    if (!m_data || !m_data->isOutput())
        return 0;
    // A block that fits is buffered. A larger one first flushes the pending bytes so their order
    // is kept, then goes to the data unbuffered.
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), source, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    flushOutput();
    m_data->write(source, static_cast<std::size_t>(count));
    return count;
}

int ZipPkgStreamBuf::sync()
{
    // Pushes buffered bytes into the data but does not finish it.
    flushOutput();
    return 0;
}

} // namespace pkg::zip
