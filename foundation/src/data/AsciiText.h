#pragma once
// ASCII checks and conversions shared by the strings and the serializer.
// They work in blocks of a fixed size so that the compiler turns the inner
// loops into vector code (the bits are gathered in the elements' own type, so
// bytes are not widened to be checked); a count that is not a multiple of the
// block ends with one block overlapping the previous one.

#include <cstddef>

namespace kqfoundation::data::ascii {

constexpr std::size_t kBlock = 16;

// True when every unit or byte is below 0x80.
template<class Unit> bool IsAscii(const Unit* units, std::size_t count)
{
    Unit bits = 0;
    if (count < kBlock) {
        for (std::size_t index = 0; index < count; ++index)
            bits |= units[index];
        return bits < 0x80;
    }
    auto block = [&](std::size_t start) {
        for (std::size_t offset = 0; offset < kBlock; ++offset)
            bits |= units[start + offset];
    };
    for (std::size_t index = 0; index + kBlock <= count; index += kBlock)
        block(index);
    block(count - kBlock);
    return bits < 0x80;
}

// Copies one block, each element converted to the target type, and returns
// the bits of all the elements or'ed together.
template<class From, class To> inline From ConvertCheckedBlock(const From* __restrict from, To* __restrict out)
{
    From bits = 0;
    for (std::size_t offset = 0; offset < kBlock; ++offset) {
        bits |= from[offset];
        out[offset] = static_cast<To>(from[offset]);
    }
    return bits;
}

// Copies `count` elements into `out`, each converted to the target type
// (the overlapping last block writes the same values again).
template<class From, class To> void Convert(const From* __restrict from, std::size_t count, To* __restrict out)
{
    if (count < kBlock) {
        for (std::size_t index = 0; index < count; ++index)
            out[index] = static_cast<To>(from[index]);
        return;
    }
    for (std::size_t index = 0; index + kBlock <= count; index += kBlock)
        ConvertCheckedBlock(from + index, out + index);
    ConvertCheckedBlock(from + count - kBlock, out + count - kBlock);
}

// Copies as Convert does and tells whether everything copied was ASCII, in
// one pass. When it was not, `out` holds the elements truncated to the
// target type.
template<class From, class To> bool ConvertChecked(const From* __restrict from, std::size_t count, To* __restrict out)
{
    From bits = 0;
    if (count < kBlock) {
        for (std::size_t index = 0; index < count; ++index) {
            bits |= from[index];
            out[index] = static_cast<To>(from[index]);
        }
        return bits < 0x80;
    }
    for (std::size_t index = 0; index + kBlock <= count; index += kBlock)
        bits |= ConvertCheckedBlock(from + index, out + index);
    bits |= ConvertCheckedBlock(from + count - kBlock, out + count - kBlock);
    return bits < 0x80;
}

}
