#include "DesktopEntry.h"

#include <fstream>
#include <sstream>

namespace ostrel::pellum {

namespace {

// Desktop files are small; anything much larger is not one.
constexpr std::streamsize kLargestFile = 1 << 20;

std::string Trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Unescape(const std::string& value)
{
    std::string plain;
    plain.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's': plain += ' '; break;
        case 'n': plain += '\n'; break;
        case 't': plain += '\t'; break;
        case 'r': plain += '\r'; break;
        case '\\': plain += '\\'; break;
        default:
            // Not a string escape (";" of lists, for one): kept as written.
            plain += '\\';
            plain += next;
        }
    }
    return plain;
}

}

std::optional<DesktopEntry> DesktopEntry::Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(kLargestFile) + 1, '\0');
    file.read(text.data(), kLargestFile + 1);
    std::streamsize got = file.gcount();
    if (got > kLargestFile)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return Parse(text);
}

std::optional<DesktopEntry> DesktopEntry::Parse(const std::string& text)
{
    DesktopEntry entry;
    bool inGroup = false;
    bool seenGroup = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed[0] == '[') {
            inGroup = trimmed == "[Desktop Entry]";
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        std::size_t equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Trim(trimmed.substr(0, equals));
        // The first occurrence of a key counts.
        entry.m_values.emplace(key, Unescape(Trim(trimmed.substr(equals + 1))));
    }
    if (!seenGroup)
        return std::nullopt;
    return entry;
}

std::string DesktopEntry::Get(const std::string& key) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

}
