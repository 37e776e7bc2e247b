#include "Options.h"

#include <algorithm>
#include <ostream>

namespace ostrelctl {

namespace {

const OptionSpec* findLong(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const OptionSpec& spec : specs) {
        if (name == spec.longName)
            return &spec;
    }
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& specs, char name)
{
    for (const OptionSpec& spec : specs) {
        if (spec.shortName != 0 && spec.shortName == name)
            return &spec;
    }
    return nullptr;
}

} // namespace

bool parseOptions(const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs,
                  ParsedOptions& parsed, std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string inlineValue;
        bool hasInlineValue = false;
        if (argument.compare(0, 2, "--") == 0) {
            std::string name = argument.substr(2);
            std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                hasInlineValue = true;
                name.resize(equals);
            }
            spec = findLong(specs, name);
        } else if (argument.size() == 2) {
            spec = findShort(specs, argument[1]);
        }
        if (!spec) {
            error = "unknown option " + argument;
            return false;
        }
        if (!spec->valueName) {
            if (hasInlineValue) {
                error = "option --" + std::string(spec->longName) + " takes no value";
                return false;
            }
            parsed.values[spec->longName] = std::string();
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= arguments.size()) {
                error = "option " + argument + " needs a value";
                return false;
            }
            inlineValue = arguments[++i];
        }
        parsed.values[spec->longName] = inlineValue;
    }
    return true;
}

void printOptions(std::ostream& out, const std::vector<OptionSpec>& specs)
{
    for (const OptionSpec& spec : specs) {
        std::string left = "  ";
        left += spec.shortName ? std::string("-") + spec.shortName + ", " : std::string("    ");
        left += "--";
        left += spec.longName;
        if (spec.valueName) {
            left += " ";
            left += spec.valueName;
        }
        left.resize(std::max<std::size_t>(left.size() + 2, 32), ' ');
        out << left << spec.help << "\n";
    }
}

bool parseSize(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t number = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == 0)
        return false;
    unsigned shift = 0;
    if (i < text.size()) {
        switch (text[i]) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: return false;
        }
        if (i + 1 != text.size())
            return false;
    }
    if (shift && number > (UINT64_MAX >> shift))
        return false;
    value = number << shift;
    return true;
}

} // namespace ostrelctl
