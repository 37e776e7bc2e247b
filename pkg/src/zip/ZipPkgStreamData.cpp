/*
 * The source or sink of one entry's bytes behind a package stream, built by forReading over a
 * window of the archive file, forMemory over bytes already held, or forWriting into a ZipWriter.
 * Stored or raw data is copied from the file; deflated data goes through an Inflater that refill
 * feeds from the window. Non-raw file reads accumulate a CRC-32 and check it once the declared
 * size is reached, and deflated data must also end exactly there. Writes update the CRC and counts
 * and deflate when asked; finish drains the deflater and returns the CRC and both byte counts.
 */
#include "pkg/zip/ZipPkgStreamData.h"

#include <algorithm>
#include <cstring>

#include "pkg/IPkgFileSystem.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ZipRecords.h"
#include "zip/ZipWriter.h"
#include "zip/ZlibCodec.h"

namespace pkg::zip {

namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;

std::string hex32(std::uint32_t value)
{
    // Fills eight hex digits from the lowest nibble backwards, so 0x1A2B gives "00001a2b".
    char text[9];
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i) {
        text[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    text[8] = '\0';
    return text;
}

} // namespace

ZipPkgStreamData::~ZipPkgStreamData() = default;

std::unique_ptr<ZipPkgStreamData> ZipPkgStreamData::forReading(Window window)
{
    std::unique_ptr<ZipPkgStreamData> data(new ZipPkgStreamData());
    data->m_window = std::move(window);
    // Raw reads pass compressed bytes through untouched, so only non-raw deflated windows get an
    // inflater. Its input buffer fits the entry, e.g. 300 bytes for a 300-byte entry and 1 byte
    // for an empty one.
    if (!data->m_window.raw && data->m_window.method == kMethodDeflated) {
        data->m_inflater = std::make_unique<Inflater>();
        // Small entries need no more than their own compressed size.
        data->m_input.resize(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(data->m_window.compressedSize, 1, kInputBufferSize)));
    }
    return data;
}

std::unique_ptr<ZipPkgStreamData> ZipPkgStreamData::forMemory(std::string bytes)
{
    std::unique_ptr<ZipPkgStreamData> data(new ZipPkgStreamData());
    data->m_fromMemory = true;
    data->m_memory = std::move(bytes);
    return data;
}

std::unique_ptr<ZipPkgStreamData> ZipPkgStreamData::forWriting(ZipWriter& sink, std::unique_ptr<ZipWriter> ownedSink,
                                                               int method)
{
    std::unique_ptr<ZipPkgStreamData> data(new ZipPkgStreamData());
    data->m_output = true;
    // The sink is used through the reference. ownedSink, when given, is held by the data so that
    // writer lives as long as it does. sinkStart remembers where this entry's bytes begin.
    data->m_sink = &sink;
    data->m_ownedSink = std::move(ownedSink);
    data->m_sinkStart = sink.offset();
    data->m_window.method = method;
    if (method == kMethodDeflated) {
        data->m_deflater = std::make_unique<Deflater>();
        data->m_outputBuffer.resize(kOutputBufferSize);
    }
    return data;
}

std::size_t ZipPkgStreamData::read(char* target, std::size_t size)
{
    if (m_output)
        throwPackageError(kPkgErrUnsupportedOperation, "reading an output stream");
    if (size == 0)
        return 0;
    if (m_fromMemory) {
        // Memory reads use m_produced as the read position and return 0 at the end; no CRC is
        // checked on this path.
        std::size_t step = std::min<std::size_t>(size, m_memory.size() - m_produced);
        std::memcpy(target, m_memory.data() + m_produced, step);
        m_produced += step;
        return step;
    }
    if (m_finished)
        return 0;
    if (!m_window.raw && m_window.method == kMethodDeflated)
        return readInflated(target, size);
    return readStored(target, size);
}

std::size_t ZipPkgStreamData::readStored(char* target, std::size_t size)
{
    // Reads at most the bytes left in the window. The loop repeats short reads and treats a
    // zero-byte read before the end as truncation.
    std::uint64_t left = m_window.compressedSize - m_consumed;
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    std::size_t done = 0;
    while (done < step) {
        std::size_t got = readFile(m_window.offset + m_consumed, target + done, step - done);
        if (got == 0)
            throwPackageIOError(kPkgErrReadingFile, "data of \"" + m_window.name + "\" is cut off");
        done += got;
        m_consumed += got;
    }
    m_produced += done;
    // Raw reads skip the CRC and only mark the end of the window.
    if (!m_window.raw) {
        m_crc = crc32Update(m_crc, target, done);
        if (m_consumed == m_window.compressedSize)
            checkCRC();
    } else if (m_consumed == m_window.compressedSize) {
        m_finished = true;
    }
    return done;
}

std::size_t ZipPkgStreamData::readFile(std::uint64_t offset, char* target, std::size_t size)
{
    // The lock, when the window has one, keeps seek and read together so another stream sharing
    // the file cannot move its position in between.
    std::unique_lock<std::mutex> lock;
    if (m_window.fileLock)
        lock = std::unique_lock<std::mutex>(*m_window.fileLock);
    m_window.file->seek(offset);
    return m_window.file->read(target, size);
}

void ZipPkgStreamData::refill()
{
    std::uint64_t left = m_window.compressedSize - m_consumed;
    // Needing input with the whole window consumed means the deflate data stops early.
    if (left == 0)
        throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name + "\" is cut off");
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(m_input.size(), left));
    std::size_t got = readFile(m_window.offset + m_consumed, m_input.data(), step);
    if (got == 0)
        throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name + "\" is cut off");
    m_consumed += got;
    m_inflater->setInput(m_input.data(), got);
}

std::size_t ZipPkgStreamData::readInflated(char* target, std::size_t size)
{
    std::size_t total = 0;
    while (total < size && !m_finished) {
        // Output is capped at the declared size, so the inflater never writes past it; reaching
        // that size moves on to verifyEnd.
        std::uint64_t left = m_window.uncompressedSize - m_produced;
        if (left == 0) {
            verifyEnd();
            break;
        }
        // A deflate end before the declared size is an error, e.g. stream end after 80 of 100
        // bytes.
        if (m_streamEnded)
            throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name + "\" ends after " +
                                                        std::to_string(m_produced) + " of " +
                                                        std::to_string(m_window.uncompressedSize) + " bytes");
        if (m_inflater->availableInput() == 0)
            refill();
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - total, left));
        std::size_t produced = 0;
        Inflater::Result result = m_inflater->inflate(target + total, want, produced);
        m_crc = crc32Update(m_crc, target + total, produced);
        total += produced;
        m_produced += produced;
        if (result == Inflater::Result::StreamEnd)
            m_streamEnded = true;
        else if (result == Inflater::Result::NeedInput && m_window.compressedSize == m_consumed)
            throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name + "\" is cut off");
    }
    // A read that lands exactly on the declared size verifies at once instead of waiting for the
    // next call.
    if (!m_finished && m_produced == m_window.uncompressedSize)
        verifyEnd();
    return total;
}

void ZipPkgStreamData::verifyEnd()
{
    if (m_finished)
        return;
    // An empty entry may have no deflate data at all.
    bool empty = m_window.uncompressedSize == 0 && m_window.compressedSize == 0;
    // The declared size is reached; the deflate data must end here too.
    while (!m_streamEnded && !empty) {
        if (m_inflater->availableInput() == 0)
            refill();
        char probe;
        std::size_t produced = 0;
        // One-byte probe: any output means the stream is longer than declared. Otherwise the loop
        // keeps feeding input until the stream end is seen.
        Inflater::Result result = m_inflater->inflate(&probe, 1, produced);
        if (produced > 0)
            throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name +
                                                        "\" is longer than its declared size of " +
                                                        std::to_string(m_window.uncompressedSize) + " bytes");
        if (result == Inflater::Result::StreamEnd)
            m_streamEnded = true;
        else if (result == Inflater::Result::NeedInput && m_window.compressedSize == m_consumed)
            throwPackageError(kPkgErrDecompressing, "deflate data of \"" + m_window.name + "\" is cut off");
    }
    checkCRC();
}

void ZipPkgStreamData::checkCRC()
{
    // Set before comparing, so after a CRC error later reads return 0 instead of failing again.
    m_finished = true;
    if (m_crc != m_window.crc32)
        throwPackageError(kPkgErrReadingFile, "CRC-32 of \"" + m_window.name + "\" is " + hex32(m_crc) +
                                                  ", the archive says " + hex32(m_window.crc32));
}

void ZipPkgStreamData::write(const char* data, std::size_t size)
{
    if (!m_output)
        throwPackageError(kPkgErrUnsupportedOperation, "writing an input stream");
    if (size == 0)
        return;
    m_crc = crc32Update(m_crc, data, size);
    m_produced += size;
    // CRC and uncompressed count cover the bytes before compression; stored data goes to the sink
    // as is.
    if (!m_deflater) {
        m_sink->write(data, size);
        m_written += size;
        return;
    }
    m_deflater->setInput(data, size);
    // Deflates without flushing until all input is taken; the deflater may hold output back until
    // finish.
    while (m_deflater->availableInput() > 0) {
        bool done = false;
        std::size_t produced = m_deflater->deflate(m_outputBuffer.data(), m_outputBuffer.size(), false, done);
        m_sink->write(m_outputBuffer.data(), produced);
        m_written += produced;
    }
}

ZipPkgStreamData::Result ZipPkgStreamData::finish()
{
    if (!m_output)
        throwPackageError(kPkgErrUnsupportedOperation, "finishing an input stream");
    // A second finish is refused because the deflater has already been flushed.
    if (m_finished)
        throwPackageError(kPkgErrIllegalState, "the stream is finished");
    m_finished = true;
    if (m_deflater) {
        m_deflater->setInput(nullptr, 0);
        bool done = false;
        // Empty input with flush set drains the deflater one buffer at a time until it reports
        // done.
        while (!done) {
            std::size_t produced = m_deflater->deflate(m_outputBuffer.data(), m_outputBuffer.size(), true, done);
            m_sink->write(m_outputBuffer.data(), produced);
            m_written += produced;
        }
    }
    // m_written counts compressed bytes sent to the sink; m_produced counts the uncompressed bytes
    // received.
    return Result{m_crc, m_written, m_produced};
}

} // namespace pkg::zip
