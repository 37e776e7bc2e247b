#pragma once
// One desktop entry file: the keys of its [Desktop Entry] group, with the
// escapes of string values (\s \n \t \r \\) undone. A file is refused as a
// whole when it is not a valid entry: anything but comments and blank lines
// before the [Desktop Entry] group, another group first, a line that is
// neither a group, a comment nor key=value, no Type, or a boolean this
// controller reads (Hidden, Terminal) that is neither "true" nor "false".
// A key given twice counts with its last value.

#include <map>
#include <optional>
#include <string>

namespace ostrel::pellum {

class DesktopEntry {
public:
    // Entries larger than this are refused; it only bounds memory, real
    // entries are a few kilobytes.
    static constexpr std::size_t kLargestFile = 64u << 20;

    // Null when the file cannot be read, is not a regular file, is larger
    // than kLargestFile or is not a valid entry.
    static std::optional<DesktopEntry> Read(const std::string& path);
    // The same from the file's text (for tests and the reader).
    static std::optional<DesktopEntry> Parse(const std::string& text);

    // The value of `key`, or empty.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const { return m_values.count(key) != 0; }
    // The value of `key` for the locale of messages ($LC_ALL, else
    // $LC_MESSAGES, else $LANG): "key[lang_COUNTRY@MODIFIER]",
    // "key[lang_COUNTRY]", "key[lang@MODIFIER]", "key[lang]", then "key".
    std::string GetLocalized(const std::string& key) const;

    bool IsApplication() const { return Get("Type") == "Application"; }
    bool IsHidden() const { return Get("Hidden") == "true"; }
    bool IsTerminal() const { return Get("Terminal") == "true"; }

private:
    std::map<std::string, std::string> m_values;
};

}
