#pragma once
// The string hash looks at 16 code units at most: the whole string when it is
// that short, else its first 8 and last 8 units.

#include <cstdint>

namespace kqfoundation::data {

constexpr int32_t kHashSampleUnits = 16;

// `fetch(from, count, into)` copies units [from, from + count) into `into`.
template<class Fetch> uint32_t HashOfLength(int32_t length, Fetch fetch)
{
    unsigned short sample[kHashSampleUnits];
    int32_t count = length <= kHashSampleUnits ? length : kHashSampleUnits;
    if (length <= kHashSampleUnits) {
        fetch(0, length, sample);
    } else {
        fetch(0, 8, sample);
        fetch(length - 8, 8, sample + 8);
    }
    uint32_t hash = static_cast<uint32_t>(length);
    for (int32_t i = 0; i < count; ++i)
        hash = hash * 257u + sample[i];
    return (hash << (static_cast<uint32_t>(length) % 32u)) + hash;
}

}
