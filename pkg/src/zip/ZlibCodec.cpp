/*
 * Wraps zlib for raw deflate data, the form stored inside ZIP entries. Inflater and Deflater each
 * own one z_stream, kept in a private State, which the constructor sets up and the destructor
 * releases. A caller passes input with setInput and then calls inflate or deflate again and again
 * with output buffers, watching availableInput to know when to supply more. crc32Update computes
 * the checksum over data of any size. Every length handed to zlib is capped at kMaxChunk, because
 * zlib counts bytes in uInt.
 */
#include "zip/ZlibCodec.h"

#include <climits>
#include <string>

#include <zlib.h>

#include "pkg/PackageException.h"

namespace pkg::zip {

namespace {

// Negative window bits select raw deflate with a 32 KiB window: no zlib header and no Adler-32
// trailer, neither of which ZIP entry data carries.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 9;
// zlib counts in uInt; feed it at most this much per call.
constexpr std::size_t kMaxChunk = UINT_MAX / 2;

// Formats the prefix and the numeric zlib code, e.g. "Zip inflate exception: -3", then a space and
// zlib's own text when it left one in msg.
std::string zlibDiagnostic(const char* prefix, int code, const z_stream& stream)
{
    std::string text = prefix;
    text += std::to_string(code);
    if (stream.msg) {
        text += " ";
        text += stream.msg;
    }
    return text;
}

} // namespace

// Value-initialised, so zalloc, zfree and opaque are null, which makes zlib use its default
// allocator.
struct Inflater::State {
    z_stream stream{};
};

Inflater::Inflater() : m_state(std::make_unique<State>())
{
    int result = inflateInit2(&m_state->stream, kRawWindowBits);
    if (result != Z_OK)
        throwPackageError(kPkgErrDecompressing, zlibDiagnostic("Zip inflate exception: ", result, m_state->stream));
}

Inflater::~Inflater()
{
    inflateEnd(&m_state->stream);
}

void Inflater::setInput(const void* data, std::size_t size)
{
    // zlib keeps this pointer, so the buffer must stay alive until availableInput reaches zero;
    // bytes past kMaxChunk must be offered by a later call.
    m_state->stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_state->stream.avail_in = static_cast<uInt>(size < kMaxChunk ? size : kMaxChunk);
}

std::size_t Inflater::availableInput() const
{
    return m_state->stream.avail_in;
}

Inflater::Result Inflater::inflate(void* output, std::size_t size, std::size_t& produced)
{
    z_stream& stream = m_state->stream;
    stream.next_out = static_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(size < kMaxChunk ? size : kMaxChunk);
    uInt before = stream.avail_out;
    int result = ::inflate(&stream, Z_NO_FLUSH);
    // e.g. a 4096-byte buffer left with avail_out 3096 means 1000 bytes were produced.
    produced = before - stream.avail_out;
    if (result == Z_STREAM_END)
        return Result::StreamEnd;
    // zlib treats Z_BUF_ERROR as non-fatal; only when nothing was written is it mapped to
    // NeedInput, and every other non-OK code throws.
    if (result == Z_BUF_ERROR && produced == 0)
        return Result::NeedInput;  // no progress possible without more input
    if (result != Z_OK)
        throwPackageError(kPkgErrDecompressing, zlibDiagnostic("Zip inflate exception: ", result, stream));
    return Result::Ok;
}

void Inflater::reset()
{
    // Keeps the allocated window and settings, so the same object can inflate the next entry's raw
    // data.
    inflateReset(&m_state->stream);
}

struct Deflater::State {
    z_stream stream{};
};

Deflater::Deflater(int level) : m_state(std::make_unique<State>())
{
    // A level of -1 is zlib's default compression; kMemoryLevel asks for the most memory zlib
    // allows for compression state.
    int result = deflateInit2(&m_state->stream, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        throwPackageError(kPkgErrCompressing, zlibDiagnostic("Zip deflate exception: ", result, m_state->stream));
}

Deflater::~Deflater()
{
    deflateEnd(&m_state->stream);
}

void Deflater::setInput(const void* data, std::size_t size)
{
    m_state->stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_state->stream.avail_in = static_cast<uInt>(size < kMaxChunk ? size : kMaxChunk);
}

std::size_t Deflater::availableInput() const
{
    return m_state->stream.avail_in;
}

std::size_t Deflater::deflate(void* output, std::size_t size, bool finish, bool& done)
{
    z_stream& stream = m_state->stream;
    stream.next_out = static_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(size < kMaxChunk ? size : kMaxChunk);
    uInt before = stream.avail_out;
    // Z_FINISH must be repeated with fresh output space until Z_STREAM_END sets done; a
    // Z_BUF_ERROR with no output, such as no input and no finish, is tolerated.
    int result = ::deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    std::size_t produced = before - stream.avail_out;
    done = result == Z_STREAM_END;
    if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && produced == 0))
        throwPackageError(kPkgErrWriteDeflate, zlibDiagnostic("Zip deflate exception: ", result, stream));
    return produced;
}

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    // Loops so that sizes beyond uInt's range are summed in kMaxChunk pieces; a size of 0 returns
    // crc unchanged, and a new checksum starts from 0.
    while (size > 0) {
        uInt step = static_cast<uInt>(size < kMaxChunk ? size : kMaxChunk);
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, step));
        bytes += step;
        size -= step;
    }
    return crc;
}

} // namespace pkg::zip
