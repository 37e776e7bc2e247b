#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

// Helpers shared by the reading and the updating half of ZipPackage.
namespace pkg::zip::internal {

inline const std::string kMimetypeKey = "mimetype";
// Only the first word of the mimetype counts; a longer entry is not read whole.
constexpr std::size_t kMimetypeReadLimit = 1024;
// A properties file beyond this size is not read.
constexpr std::uint64_t kPropertiesReadLimit = 4 * 1024 * 1024;
constexpr unsigned kUnixRegularFile = 0100644;
constexpr unsigned kUnixDirectory = 040755;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr int kBesideNameAttempts = 16;

inline bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline std::string firstWord(const std::string& text)
{
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto start = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if(start, text.end(), isSpace);
    return std::string(start, end);
}

inline bool isValidMimeType(const std::string& type)
{
    return !type.empty() && type.size() <= kMimetypeReadLimit &&
           std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
}

// Releases the busy marks of an output stream's destination on every path.
class BusyRelease {
public:
    BusyRelease(bool& first, bool& second) : m_first(first), m_second(second) {}
    ~BusyRelease()
    {
        m_first = false;
        m_second = false;
    }
    BusyRelease(const BusyRelease&) = delete;
    BusyRelease& operator=(const BusyRelease&) = delete;

private:
    bool& m_first;
    bool& m_second;
};

} // namespace pkg::zip::internal
