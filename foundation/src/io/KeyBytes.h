#pragma once
// Hashing and comparing the short byte strings of map keys, shared by the
// serializer's own key cache and the process-wide key table.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kqfoundation::io::keys {

// True when the `size` bytes (1..32) at `a` and `b` are equal, compared a
// word at a time with an overlapping last word, without a call.
inline bool SameKeyBytes(const unsigned char* a, const unsigned char* b, std::size_t size)
{
    auto word64 = [](const unsigned char* at) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    auto word32 = [](const unsigned char* at) {
        uint32_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (size >= 8) {
        uint64_t differs = word64(a + size - 8) ^ word64(b + size - 8);
        for (std::size_t index = 0; index + 8 < size; index += 8)
            differs |= word64(a + index) ^ word64(b + index);
        return differs == 0;
    }
    if (size >= 4)
        return ((word32(a) ^ word32(b)) | (word32(a + size - 4) ^ word32(b + size - 4))) == 0;
    unsigned differs = 0;
    for (std::size_t index = 0; index < size; ++index)
        differs |= a[index] ^ b[index];
    return differs == 0;
}

// Hash of a key (1 or more bytes), from its length and its first and last
// (up to) 8 bytes read as words: field names mostly differ there, and a
// collision only costs a longer probe or a new string. The high bits are the
// well mixed ones.
inline uint64_t KeyHash(const unsigned char* bytes, std::size_t size)
{
    uint64_t head = 0;
    uint64_t tail = 0;
    if (size >= 8) {
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + size - 8, 8);
    } else if (size >= 4) {
        uint32_t first = 0;
        uint32_t last = 0;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + size - 4, 4);
        head = first;
        tail = last;
    } else {
        head = (uint64_t { bytes[0] } << 16) | (uint64_t { bytes[size / 2] } << 8) | bytes[size - 1];
    }
    return (head ^ std::rotl(tail, 29) ^ size) * 0x9E3779B97F4A7C15u;
}

}
