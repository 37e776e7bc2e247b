#pragma once

#include <cstdint>

namespace kqfoundation::util {

// A location and a length; every ranged operation takes one.
struct KQRange {
    int32_t location = 0;
    int32_t length = 0;

    constexpr KQRange() = default;
    constexpr KQRange(int32_t loc, int32_t len) : location(loc), length(len) { }

    constexpr int32_t End() const { return location + length; }
    constexpr bool operator==(const KQRange&) const = default;
};

}
