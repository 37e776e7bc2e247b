/*
 * Builds UTF-16 text first in a caller-provided inline buffer. Once that is too small, it moves
 * the text to a realloc'd heap block that keeps FrontUnits() free in front and at least one unit
 * spare after, so CreateString can adopt the block as a UTF16String without moving the text.
 * Appends from raw units, ASCII bytes, encoded bytes or another string all go through Grow.
 * In-place edits such as Insert, Delete, Replace, case mapping and trimming work on m_units
 * directly. CreateString hands over or copies the text and leaves the builder empty.
 */
#include <kqfoundation/impl/UTF16Builder.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/util/IKQEncoding.h>

namespace kqfoundation::impl {

using base::KQAssert;
using util::KQRange;

namespace {

constexpr std::size_t kGrowthStep = 256;

// Room kept in front of the text so that the heap block can become a string
// without moving the text, plus one unit for the terminator.
std::size_t FrontUnits()
{
    return data::UTF16String::HeaderBytes() / sizeof(unsigned short);
}

bool IsWhitespace(unsigned short unit)
{
    return std::iswspace(static_cast<wint_t>(unit)) != 0;
}

}

UTF16Builder::UTF16Builder(unsigned short* inlineUnits, uint16_t inlineCapacity)
    : m_units(inlineUnits)
    , m_capacity(inlineCapacity)
    , m_inlineCapacity(inlineCapacity)
    , m_inline(inlineUnits)
{
}

UTF16Builder::~UTF16Builder()
{
    std::free(m_block);
}

void UTF16Builder::ResetToInline()
{
    m_block = nullptr;
    m_units = m_inline;
    m_capacity = m_inlineCapacity;
    m_length = 0;
}

// Rounds the block up to a multiple of kGrowthStep units and keeps the reserved units out of
// m_capacity. Because the rounding adds more than reserved, capacity always ends above total. For
// example, with reserved 9 and total 300, (300 + 9 + 256) / 256 * 256 gives 512 units and a
// capacity of 503.
void UTF16Builder::Grow(std::size_t needed)
{
    if (static_cast<std::size_t>(m_capacity - m_length) >= needed)
        return;
    std::size_t reserved = FrontUnits() + 1;
    std::size_t total = static_cast<std::size_t>(m_length) + needed;
    // Refuses sizes whose rounded block could pass INT32_MAX units, since m_capacity must hold the
    // result.
    if (total > static_cast<std::size_t>(INT32_MAX) - reserved - kGrowthStep)
        base::KQOutOfMemory::Throw();
    std::size_t blockUnits = (total + reserved + kGrowthStep) / kGrowthStep * kGrowthStep;
    // Sized as the string it may become (see UTF16String::AdoptBlock).
    void* block = std::realloc(m_block, base::KQMemory::AdoptableSize(blockUnits * sizeof(unsigned short)));
    if (!block)
        base::KQOutOfMemory::Throw();
    auto* units = static_cast<unsigned short*>(block) + FrontUnits();
    // Only the first move off the inline buffer copies; realloc keeps an existing heap block's
    // text.
    if (!m_block && m_length > 0)
        std::memcpy(units, m_inline, static_cast<std::size_t>(m_length) * sizeof(unsigned short));
    m_block = block;
    m_units = units;
    m_capacity = static_cast<int32_t>(blockUnits - reserved);
}

void UTF16Builder::Reserve(int32_t extra)
{
    KQAssert::CheckSize(extra);
    Grow(static_cast<std::size_t>(extra));
}

void UTF16Builder::Append(const unsigned short* units, std::size_t size)
{
    KQAssert::CheckBlock(static_cast<long>(size), units);
    if (size == 0)
        return;
    // The units may live in this very buffer, which growing can move.
    if (units >= m_units && units < m_units + m_capacity && static_cast<std::size_t>(m_capacity - m_length) < size) {
        std::vector<unsigned short> copy(units, units + size);
        Append(copy.data(), size);
        return;
    }
    Grow(size);
    std::memcpy(m_units + m_length, units, size * sizeof(unsigned short));
    m_length += static_cast<int32_t>(size);
}

void UTF16Builder::AppendUnit(unsigned short unit)
{
    Grow(1);
    m_units[m_length++] = unit;
}

void UTF16Builder::AppendRepeated(unsigned short unit, std::size_t count)
{
    Grow(count);
    for (std::size_t i = 0; i < count; ++i)
        m_units[m_length++] = unit;
}

// Widens each byte to one unit unchanged, so bytes above 0x7F become U+0080..U+00FF.
void UTF16Builder::AppendAscii(const char* bytes, std::size_t size)
{
    KQAssert::CheckBlock(static_cast<long>(size), bytes);
    Grow(size);
    const auto* input = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        m_units[m_length + static_cast<int32_t>(i)] = input[i];
    m_length += static_cast<int32_t>(size);
}

// DecodePreflight sizes the space first. The length advances only if Decode consumed every input
// byte; otherwise KQIllegalArgument is thrown and the length is unchanged.
void UTF16Builder::Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    KQAssert::CheckNotNull(encoding);
    KQAssert::CheckBlock(static_cast<long>(size), bytes);
    const auto* input = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t units = encoding->DecodePreflight(input, size);
    Grow(units);
    std::size_t written = 0;
    if (encoding->Decode(input, size, m_units + m_length, units, written) != size)
        base::KQIllegalArgument::Throw("decode failed");
    m_length += static_cast<int32_t>(written);
}

void UTF16Builder::Append(data::IKQString* string, KQRange range)
{
    KQAssert::CheckNotNull(string);
    KQAssert::CheckRange(range, string->Length());
    Grow(static_cast<std::size_t>(range.length));
    string->Get(m_units + m_length, range);
    m_length += range.length;
}

// Copies the source before Grow, because it may lie in this buffer and move. The tail is then
// shifted right by size with memmove, which copes with the overlap.
void UTF16Builder::Insert(int32_t index, const unsigned short* units, std::size_t size)
{
    if (index < 0 || index > m_length)
        KQAssert::BailBounds(index, m_length);
    KQAssert::CheckBlock(static_cast<long>(size), units);
    std::vector<unsigned short> copy(units, units + size); // The source may be this buffer.
    Grow(size);
    std::memmove(m_units + index + size, m_units + index, static_cast<std::size_t>(m_length - index) * sizeof(unsigned short));
    if (size)
        std::memcpy(m_units + index, copy.data(), size * sizeof(unsigned short));
    m_length += static_cast<int32_t>(size);
}

// Copies the range into a vector and reuses the unit-based Insert.
void UTF16Builder::Insert(int32_t index, data::IKQString* string, KQRange range)
{
    KQAssert::CheckNotNull(string);
    KQAssert::CheckRange(range, string->Length());
    std::vector<unsigned short> units(static_cast<std::size_t>(range.length));
    string->Get(units.data(), range);
    Insert(index, units.data(), units.size());
}

void UTF16Builder::Delete(KQRange range)
{
    KQAssert::CheckRange(range, m_length);
    std::memmove(m_units + range.location, m_units + range.End(),
        static_cast<std::size_t>(m_length - range.End()) * sizeof(unsigned short));
    m_length -= range.length;
}

// Reads the whole replacement before Delete shifts the text, then inserts it where the range
// began.
void UTF16Builder::Replace(KQRange range, data::IKQString* string)
{
    KQAssert::CheckRange(range, m_length);
    KQAssert::CheckNotNull(string);
    std::vector<unsigned short> units(static_cast<std::size_t>(string->Length()));
    string->Get(units.data(), KQRange(0, string->Length()));
    Delete(range);
    Insert(range.location, units.data(), units.size());
}

// Trailing whitespace is removed by lowering the length; leading whitespace takes one Delete that
// shifts the rest down. Each unit is tested alone with iswspace under the current C locale.
void UTF16Builder::TrimWhitespace()
{
    while (m_length > 0 && IsWhitespace(m_units[m_length - 1]))
        --m_length;
    int32_t start = 0;
    while (start < m_length && IsWhitespace(m_units[start]))
        ++start;
    if (start > 0)
        Delete(KQRange(0, start));
}

// Maps unit by unit, so positions and length never change.
void UTF16Builder::ToUppercase()
{
    for (int32_t i = 0; i < m_length; ++i)
        m_units[i] = static_cast<unsigned short>(std::towupper(m_units[i]));
}

void UTF16Builder::ToLowercase()
{
    for (int32_t i = 0; i < m_length; ++i)
        m_units[i] = static_cast<unsigned short>(std::towlower(m_units[i]));
}

// Keeps any heap block and its capacity for reuse.
void UTF16Builder::Clear()
{
    m_length = 0;
}

// A heap block is handed to the string, which owns it from then on, and the builder goes back to
// its inline buffer; inline text is copied instead. Either way the length is reset, and length may
// be shorter than what was built.
data::IKQString* UTF16Builder::CreateString(int32_t length)
{
    if (length < 0 || length > m_length)
        KQAssert::BailBounds(length, m_length);
    data::IKQString* string;
    if (m_block) {
        string = data::UTF16String::AdoptBlock(m_block, length);
        ResetToInline();
    } else {
        string = data::UTF16String::New(m_units, length);
        m_length = 0;
    }
    return string;
}

data::IKQString* UTF16Builder::ToString(int32_t length)
{
    return KQAutoRelease(CreateString(length));
}

}
