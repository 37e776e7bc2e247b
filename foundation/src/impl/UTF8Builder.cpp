/*
 * Builds a UTF-8 byte string from 8-bit units, UTF-16 units, strings or bytes in another encoding.
 * It starts in a caller-provided inline buffer and moves to a heap block when it outgrows it.
 * Every append goes through Grow and then copies or encodes at m_bytes + m_length, and Bytes adds
 * a terminating zero for the caller.
 */
#include <kqfoundation/impl/UTF16Builder.h>

#include <cstdlib>
#include <cstring>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/util/IKQEncoding.h>

namespace kqfoundation::impl {

using base::KQAssert;

namespace {
constexpr std::size_t kGrowthStep = 512;
constexpr std::size_t kChunkUnits = 64;
}

UTF8Builder::UTF8Builder(char* inlineBytes, uint16_t inlineCapacity)
    : m_bytes(inlineBytes)
    , m_capacity(inlineCapacity)
    , m_inline(inlineBytes)
{
}

UTF8Builder::~UTF8Builder()
{
    if (m_bytes != m_inline)
        std::free(m_bytes);
}

// Rounds up to a multiple of kGrowthStep and keeps the last byte out of m_capacity for the
// terminator Bytes writes. Length 500 needing 100 gives (600 + 512) / 512 * 512 = 1024 bytes and a
// capacity of 1023.
void UTF8Builder::Grow(std::size_t needed)
{
    if (m_capacity - m_length >= needed)
        return;
    std::size_t block = (m_length + needed + kGrowthStep) / kGrowthStep * kGrowthStep;
    bool isInline = m_bytes == m_inline;
    // The inline buffer is never passed to realloc; its bytes are copied into the new memory
    // instead.
    void* memory = std::realloc(isInline ? nullptr : m_bytes, block);
    if (!memory)
        base::KQOutOfMemory::Throw();
    if (isInline)
        std::memcpy(memory, m_inline, m_length);
    m_bytes = static_cast<char*>(memory);
    m_capacity = block - 1;
}

void UTF8Builder::AppendBytes(const char* bytes, std::size_t size)
{
    Grow(size);
    std::memcpy(m_bytes + m_length, bytes, size);
    m_length += size;
}

// Treats the bytes as code points U+0000..U+00FF. A leading ASCII run goes in with one copy, and
// the rest byte by byte.
void UTF8Builder::AppendAscii(const char* bytes, std::size_t size)
{
    KQAssert::CheckBlock(static_cast<long>(size), bytes);
    const auto* input = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t run = 0;
    while (run < size && input[run] < 0x80)
        ++run;
    AppendBytes(bytes, run);
    // Bytes above 0x7F stand for the code units U+0080..U+00FF: two bytes each.
    for (std::size_t i = run; i < size; ++i) {
        if (input[i] < 0x80) {
            AppendBytes(bytes + i, 1);
        } else {
            // For example, 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            char pair[2] = { static_cast<char>(0xC0 | (input[i] >> 6)), static_cast<char>(0x80 | (input[i] & 0x3F)) };
            AppendBytes(pair, 2);
        }
    }
}

void UTF8Builder::Append(const unsigned short* units, std::size_t size)
{
    KQAssert::CheckBlock(static_cast<long>(size), units);
    util::IKQEncoding* utf8 = util::IKQEncoding::UTF8();
    // Reserves the worst case for size units before encoding, so Encode gets the whole spare
    // capacity and m_length advances by what it actually wrote.
    Grow(utf8->MaxBytesForChars(size));
    std::size_t written = 0;
    utf8->Encode(units, size, 0, reinterpret_cast<unsigned char*>(m_bytes + m_length), m_capacity - m_length, written);
    m_length += written;
}

// Takes the most direct route available: the string's 8-bit storage, its own UTF-16 units, or
// copies of up to 64 units at a time into a stack buffer.
void UTF8Builder::Append(data::IKQString* string, util::KQRange range)
{
    KQAssert::CheckNotNull(string);
    KQAssert::CheckRange(range, string->Length());
    // 8-bit units are what AppendAscii takes: one unit per byte.
    if (const unsigned char* bytes = string->Characters8()) {
        AppendAscii(reinterpret_cast<const char*>(bytes) + range.location, static_cast<std::size_t>(range.length));
        return;
    }
    if (const unsigned short* units = string->CharactersPtrNoCopy()) {
        Append(units + range.location, static_cast<std::size_t>(range.length));
        return;
    }
    unsigned short chunk[kChunkUnits];
    for (int32_t offset = range.location; offset < range.End(); offset += static_cast<int32_t>(kChunkUnits)) {
        int32_t count = std::min(static_cast<int32_t>(kChunkUnits), range.End() - offset);
        string->Get(chunk, util::KQRange(offset, count));
        Append(chunk, static_cast<std::size_t>(count));
    }
}

// Decodes into a temporary UTF-16 builder with 255 inline units, then encodes those units as
// UTF-8.
void UTF8Builder::Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    KQAssert::CheckNotNull(encoding);
    KQAssert::CheckBlock(static_cast<long>(size), bytes);
    UTF16BuilderT<255> units;
    units.Append(bytes, size, encoding);
    Append(units.Units(), static_cast<std::size_t>(units.Length()));
}

// The zero goes at m_length and is not counted in the length. The pointer stays usable only until
// an append moves the buffer.
const char* UTF8Builder::Bytes()
{
    m_bytes[m_length] = 0;
    return m_bytes;
}

}
