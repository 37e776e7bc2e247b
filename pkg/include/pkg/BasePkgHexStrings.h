#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pkg {

// Hexadecimal text as used by properties: two upper-case digits per byte,
// high digit first.
class BasePkgHexStrings {
public:
    static std::string fromBytes(const void* bytes, std::size_t size);
    // A 16-bit value as its two bytes in file order (low byte first).
    static std::string fromUInt16LowFirst(std::uint16_t value);
    // Parses text of whole bytes (either letter case); false on anything else.
    static bool toBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
    static bool toUInt16LowFirst(const std::string& text, std::uint16_t& value);
};

} // namespace pkg
