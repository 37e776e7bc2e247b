/*
 * Converts between bytes and uppercase hexadecimal text, and between 16-bit values and four hex
 * digits with the low byte first. Parsing accepts either letter case and reports bad input by
 * returning false instead of throwing.
 */
#include "pkg/BasePkgHexStrings.h"

namespace pkg {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string BasePkgHexStrings::fromBytes(const void* bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[in[i] >> 4];
        text += kDigits[in[i] & 0x0F];
    }
    return text;
}

std::string BasePkgHexStrings::fromUInt16LowFirst(std::uint16_t value)
{
    // Low byte first: 0x1234 becomes "3412".
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
    return fromBytes(bytes, 2);
}

bool BasePkgHexStrings::toBytes(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    // Odd lengths fail. On any failure the output vector is left untouched, because it is only
    // assigned once every pair has decoded.
    if (text.size() % 2 != 0)
        return false;
    std::vector<std::uint8_t> result;
    result.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = digitValue(text[i]);
        int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        result.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    bytes = std::move(result);
    return true;
}

bool BasePkgHexStrings::toUInt16LowFirst(const std::string& text, std::uint16_t& value)
{
    std::vector<std::uint8_t> bytes;
    if (!toBytes(text, bytes) || bytes.size() != 2)
        return false;
    // The inverse of fromUInt16LowFirst: "3412" gives 0x1234. Any length other than four digits
    // fails.
    value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

} // namespace pkg
