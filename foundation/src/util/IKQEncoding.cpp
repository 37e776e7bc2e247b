/*
 * Implements ASCII and UTF-8 conversion between UTF-16 units and bytes. Encode and Decode share
 * one contract: the return value is how many input units or bytes were consumed, the reference
 * receives how many were produced, and a null output only counts, which is how the preflight
 * methods size a buffer. Conversion stops rather than write past outSize, so a caller can continue
 * from the consumed count. Both UTF-8 directions copy ASCII runs in blocks through AsciiRun and
 * handle other input one code point at a time.
 */
#include <kqfoundation/util/IKQEncoding.h>

#include <algorithm>

#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::util {

namespace {

// Written to decoded output in place of malformed sequences and of values that UTF-16 cannot hold.
constexpr unsigned kReplacement = 0xFFFD;
// Offsets left in the accumulated value by the lead-byte marks, per trailing count.
constexpr uint32_t kUTF8Offsets[6] = { 0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u };
// Marks ORed into the first byte of an encoded sequence, indexed by the encoded length.
constexpr unsigned char kFirstByteMark[5] = { 0x00, 0x00, 0xC0, 0xE0, 0xF0 };

// Maps a lead byte to the number of continuation bytes it announces. Every byte below 0xC0, stray
// continuation bytes included, gives 0; for example, 0xE2 gives 2.
int TrailingBytes(unsigned char lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// The length of the leading run of ASCII (below 0x80) among the first `limit`
// units or bytes of `in`, copied to `out` unless it is null. Whole blocks are
// tested and copied at once so that the compiler can use vector code; text is
// mostly ASCII, and this is what keeps it from going one code point at a time.
template<class From, class To> std::size_t AsciiRun(const From* in, std::size_t limit, To* out)
{
    constexpr std::size_t kBlock = 16;
    std::size_t index = 0;
    // Each block ORs its 16 values together. Any value of 0x80 or more pushes the result to at
    // least 0x80, and the block is then left to the scalar loop, which stops at the first such
    // value.
    for (; index + kBlock <= limit; index += kBlock) {
        unsigned bits = 0;
        for (std::size_t offset = 0; offset < kBlock; ++offset)
            bits |= in[index + offset];
        if (bits >= 0x80)
            break;
        if (out) {
            for (std::size_t offset = 0; offset < kBlock; ++offset)
                out[index + offset] = static_cast<To>(in[index + offset]);
        }
    }
    // Handles both a tail shorter than one block and the ASCII prefix of a block that failed the
    // test.
    for (; index < limit && in[index] < 0x80; ++index) {
        if (out)
            out[index] = static_cast<To>(in[index]);
    }
    return index;
}

}

std::size_t IKQEncoding::EncodePreflight(const unsigned short* units, std::size_t count, unsigned char lossByte) const
{
    std::size_t bytes = 0;
    // With a null output, Encode only counts the bytes and ignores outSize.
    Encode(units, count, lossByte, nullptr, 0, bytes);
    return bytes;
}

std::size_t IKQEncoding::DecodePreflight(const unsigned char* bytes, std::size_t count) const
{
    std::size_t units = 0;
    Decode(bytes, count, nullptr, 0, units);
    return units;
}

void IKQEncoding::Describe(data::IKQStringAppender& out) const
{
    out.AppendAscii(GetName());
}

IKQEncoding* IKQEncoding::ASCII()
{
    static base::KQStaticInstance<util::ASCII> s_instance;
    return s_instance.Get();
}

IKQEncoding* IKQEncoding::UTF8()
{
    static base::KQStaticInstance<util::UTF8> s_instance;
    return s_instance.Get();
}

std::size_t ASCII::Encode(const unsigned short* units, std::size_t count, unsigned char lossByte, unsigned char* out,
    std::size_t outSize, std::size_t& bytesWritten) const
{
    std::size_t consumed = 0;
    bytesWritten = 0;
    for (; consumed < count; ++consumed) {
        unsigned short unit = units[consumed];
        unsigned char byte;
        // A unit above 127 becomes lossByte; if lossByte is zero, encoding stops there and the
        // return value is that unit's index.
        if (unit <= 127)
            byte = static_cast<unsigned char>(unit);
        else if (lossByte)
            byte = lossByte;
        else
            break;
        if (out) {
            // The room check comes before the write, so a unit that finds the buffer full is not
            // counted as consumed.
            if (bytesWritten >= outSize)
                break;
            out[bytesWritten] = byte;
        }
        ++bytesWritten;
    }
    return consumed;
}

std::size_t ASCII::Decode(const unsigned char* bytes, std::size_t count, unsigned short* out, std::size_t outSize,
    std::size_t& unitsWritten) const
{
    // One byte yields one unit, so the count is clipped to outSize only when writing. Every byte,
    // including those above 127, is widened unchanged.
    std::size_t n = out && outSize < count ? outSize : count;
    if (out) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = bytes[i];
    }
    unitsWritten = n;
    return n;
}

// Every unit can be encoded, so the loss byte is not used.
std::size_t UTF8::Encode(const unsigned short* units, std::size_t count, unsigned char, unsigned char* out,
    std::size_t outSize, std::size_t& bytesWritten) const
{
    std::size_t consumed = 0;
    bytesWritten = 0;
    while (consumed < count) {
        if (units[consumed] < 0x80) {
            std::size_t limit = count - consumed;
            if (out)
                limit = std::min(limit, outSize - bytesWritten);
            std::size_t run = AsciiRun(units + consumed, limit, out ? out + bytesWritten : nullptr);
            // units[consumed] is below 0x80, so a run of zero can only mean the limit was zero,
            // that is, the output is full.
            if (run == 0)
                break; // No room left.
            bytesWritten += run;
            consumed += run;
            continue;
        }
        uint32_t codePoint = units[consumed];
        std::size_t take = 1;
        // A high surrogate followed by a low one becomes a single code point. For example, D83D
        // DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. An unpaired surrogate is encoded
        // alone as 3 bytes.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && consumed + 1 < count) {
            uint32_t low = units[consumed + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                take = 2;
            }
        }
        int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (out) {
            // Only whole sequences are written; a code point that does not fit stops encoding, and
            // its units stay unconsumed.
            if (outSize - bytesWritten < static_cast<std::size_t>(length))
                break;
            // Bytes are filled from the back. Each continuation byte takes the low six bits with
            // its top bits forced to 10, and the lead byte takes the rest plus its mark. For
            // example, U+00E9 gives A9 and then C3.
            unsigned char* target = out + bytesWritten + length;
            switch (length) {
            case 4: *--target = static_cast<unsigned char>((codePoint | 0x80) & 0xBF); codePoint >>= 6; [[fallthrough]];
            case 3: *--target = static_cast<unsigned char>((codePoint | 0x80) & 0xBF); codePoint >>= 6; [[fallthrough]];
            case 2: *--target = static_cast<unsigned char>((codePoint | 0x80) & 0xBF); codePoint >>= 6; [[fallthrough]];
            case 1: *--target = static_cast<unsigned char>(codePoint | kFirstByteMark[length]);
            }
        }
        bytesWritten += static_cast<std::size_t>(length);
        consumed += take;
    }
    return consumed;
}

std::size_t UTF8::Decode(const unsigned char* bytes, std::size_t count, unsigned short* out, std::size_t outSize,
    std::size_t& unitsWritten) const
{
    std::size_t consumed = 0;
    unitsWritten = 0;
    while (consumed < count) {
        if (bytes[consumed] < 0x80) {
            std::size_t limit = count - consumed;
            if (out)
                limit = std::min(limit, outSize - unitsWritten);
            std::size_t run = AsciiRun(bytes + consumed, limit, out ? out + unitsWritten : nullptr);
            if (run == 0)
                break; // No room left.
            unitsWritten += run;
            consumed += run;
            continue;
        }
        int trailing = TrailingBytes(bytes[consumed]);
        // A byte that cannot continue the sequence ends it: what came before
        // becomes one U+FFFD and decoding resumes at that byte, so a valid
        // sequence right after a stray lead byte is never swallowed.
        std::size_t available = std::min(static_cast<std::size_t>(trailing), count - consumed - 1);
        std::size_t valid = 0;
        // Counts the continuation bytes that follow, up to the number the lead byte announced or
        // the end of the input.
        while (valid < available && (bytes[consumed + 1 + valid] & 0xC0) == 0x80)
            ++valid;
        // For example, E2 41 gives trailing 2, available 1 and valid 0. One U+FFFD is produced,
        // consumed advances by 1, and 41 is decoded next as ASCII.
        if (valid < available) {
            if (out && outSize - unitsWritten < 1)
                break;
            if (out)
                out[unitsWritten] = kReplacement;
            ++unitsWritten;
            consumed += valid + 1;
            continue;
        }
        // A sequence whose bytes are all valid but run past the end of the input is left
        // unconsumed. For example, E2 82 at the end stops with those two bytes still pending.
        if (count - consumed < static_cast<std::size_t>(trailing) + 1)
            break;
        uint32_t codePoint = 0;
        for (int i = 0; i <= trailing; ++i) {
            codePoint += bytes[consumed + i];
            if (i < trailing)
                codePoint <<= 6;
        }
        codePoint -= kUTF8Offsets[trailing];
        // Supplementary code points need a surrogate pair. Five- and six-byte sequences, and
        // values from 0x110000 up, give one U+FFFD. For example, F0 9F 98 80 decodes to 0x1F600,
        // written as D83D DE00.
        std::size_t units = codePoint >= 0x10000 && codePoint < 0x110000 && trailing < 4 ? 2 : 1;
        // Room is checked for every unit of the code point before any of them is written.
        if (out && outSize - unitsWritten < units)
            break;
        if (out) {
            if (trailing >= 4 || codePoint >= 0x110000) {
                out[unitsWritten] = kReplacement;
            } else if (units == 2) {
                uint32_t value = codePoint - 0x10000;
                out[unitsWritten] = static_cast<unsigned short>(0xD800 + (value >> 10));
                out[unitsWritten + 1] = static_cast<unsigned short>(0xDC00 + (value & 0x3FF));
            } else {
                out[unitsWritten] = static_cast<unsigned short>(codePoint);
            }
        }
        unitsWritten += units;
        consumed += static_cast<std::size_t>(trailing) + 1;
    }
    return consumed;
}

}
