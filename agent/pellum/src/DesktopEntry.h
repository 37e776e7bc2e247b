#pragma once
// One desktop entry file: the keys of its [Desktop Entry] group, with the
// escapes of string values (\s \n \t \r \\) undone. Localised keys
// ("Name[de]") are kept under their full name and not used here.

#include <map>
#include <optional>
#include <string>

namespace ostrel::pellum {

class DesktopEntry {
public:
    // Null when the file cannot be read or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> Read(const std::string& path);
    // The same from the file's text (for tests and the reader).
    static std::optional<DesktopEntry> Parse(const std::string& text);

    // The value of `key`, or empty.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const { return m_values.count(key) != 0; }

    bool IsApplication() const { return Get("Type") == "Application"; }
    bool IsHidden() const { return Get("Hidden") == "true"; }

private:
    std::map<std::string, std::string> m_values;
};

}
