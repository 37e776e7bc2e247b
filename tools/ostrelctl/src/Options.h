#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace ostrelctl {

struct OptionSpec {
    const char* longName;   // without "--"
    char shortName;         // 0 when none
    const char* valueName;  // null for a flag
    const char* help;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // long name -> value ("" for flags)
    std::vector<std::string> positional;

    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const
    {
        auto found = values.find(name);
        return found == values.end() ? fallback : found->second;
    }
};

// Parses "--name value", "--name=value", "-n value" and flags; "--" ends the
// options. Returns false with `error` set on an unknown option or a missing value.
bool parseOptions(const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs,
                  ParsedOptions& parsed, std::string& error);
void printOptions(std::ostream& out, const std::vector<OptionSpec>& specs);
// A byte count with an optional K, M or G suffix (powers of 1024).
bool parseSize(const std::string& text, std::uint64_t& value);

} // namespace ostrelctl
