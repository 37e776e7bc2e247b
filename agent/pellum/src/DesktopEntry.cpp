/*
 * Reads and checks one desktop entry file, and answers lookups on the keys of its [Desktop Entry]
 * group. Read bounds the file size through ReadSmallFile and hands the text to Parse. Parse checks
 * every line, keeps only the entry group's keys, and refuses the whole file on any malformed line.
 * Get returns stored values; GetLocalized tries locale-qualified key names first, working out the
 * locale from the environment on each call.
 */
#include "DesktopEntry.h"

#include <cstdlib>
#include <vector>

#include "Files.h"

namespace ostrel::pellum {

namespace {

std::string Trim(const std::string& text)
{
    // Carriage returns are trimmed too, so files with CRLF line ends parse the same.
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
        // A backslash at the very end has nothing to escape and is kept as written.
        if (value[i] != '\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        // Example: "a\sb" becomes "a b".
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

bool IsBoolean(const std::string& value)
{
    return value == "true" || value == "false";
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The suffixes to try for the locale of messages, best first.
std::vector<std::string> LocaleSuffixes()
{
    std::string locale = Environment("LC_ALL");
    if (locale.empty())
        locale = Environment("LC_MESSAGES");
    if (locale.empty())
        locale = Environment("LANG");
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string modifier;
    // Example: "de_AT.UTF-8@euro" gives modifier "@euro", then drops ".UTF-8", then splits country
    // "_AT" from language "de". The suffixes tried are de_AT@euro, de_AT, de@euro and de.
    if (std::size_t at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.resize(at);
    }
    if (std::size_t dot = locale.find('.'); dot != std::string::npos)
        locale.resize(dot); // The encoding plays no part.
    std::string country;
    if (std::size_t underscore = locale.find('_'); underscore != std::string::npos) {
        country = locale.substr(underscore);
        locale.resize(underscore);
    }
    std::vector<std::string> suffixes;
    if (!country.empty() && !modifier.empty())
        suffixes.push_back(locale + country + modifier);
    if (!country.empty())
        suffixes.push_back(locale + country);
    if (!modifier.empty())
        suffixes.push_back(locale + modifier);
    suffixes.push_back(locale);
    return suffixes;
}

}

std::optional<DesktopEntry> DesktopEntry::Read(const std::string& path)
{
    std::string text;
    if (!platform::ReadSmallFile(path, kLargestFile, text))
        return std::nullopt;
    return Parse(text);
}

std::optional<DesktopEntry> DesktopEntry::Parse(const std::string& text)
{
    DesktopEntry entry;
    bool inEntryGroup = false;
    bool seenGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still read.
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A line that starts with "[" must end with "]"; "[Group" refuses the file.
            if (line.back() != ']')
                return std::nullopt;
            bool isEntryGroup = line == "[Desktop Entry]";
            // The entry's own group comes first.
            if (!seenGroup && !isEntryGroup)
                return std::nullopt;
            seenGroup = true;
            // Keys of other groups are checked for form but not kept; a second [Desktop Entry]
            // group adds its keys to the first.
            inEntryGroup = isEntryGroup;
            continue;
        }
        std::size_t equals = line.find('=');
        if (!seenGroup || equals == std::string::npos)
            return std::nullopt;
        // The key keeps any locale part, so "Name[de]" is stored as written and is found by
        // GetLocalized.
        std::string key = Trim(line.substr(0, equals));
        if (key.empty())
            return std::nullopt;
        if (inEntryGroup)
            entry.m_values[key] = Unescape(Trim(line.substr(equals + 1)));
    }
    // A file with only comments and blank lines has no group and is refused.
    if (!seenGroup || !entry.Has("Type"))
        return std::nullopt;
    for (const char* key : { "Hidden", "Terminal" }) {
        if (entry.Has(key) && !IsBoolean(entry.Get(key)))
            return std::nullopt;
    }
    return entry;
}

std::string DesktopEntry::Get(const std::string& key) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

std::string DesktopEntry::GetLocalized(const std::string& key) const
{
    for (const std::string& suffix : LocaleSuffixes()) {
        // Example: key "Name" with suffix "de_AT" looks up "Name[de_AT]".
        auto found = m_values.find(key + "[" + suffix + "]");
        if (found != m_values.end())
            return found->second;
    }
    // When no localized key exists, including under an unset, C or POSIX locale, the plain key's
    // value is used.
    return Get(key);
}

}
