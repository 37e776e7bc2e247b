/*
 * Parses a subcommand's arguments against a table of OptionSpec, prints that table as help, and
 * checks size and UTF-8 arguments. ParseOrHelp is the entry point: parseOptions fills
 * ParsedOptions, "--help" stops early with the help text, and RequireUtf8Text then checks every
 * text argument. To tell which positional arguments are paths, it reads the names the usage line
 * gives them. UsageError formats each command-line complaint with the usage line and returns
 * kExitUsage.
 */
#include "Options.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "Command.h"
#include "ExitCodes.h"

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
        // A lone "-", any word not starting with '-', and every word after "--" are positional.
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
        // Only the long form accepts "=value": "--max-ratio=50" splits into name "max-ratio" and
        // value "50". "--comment=" gives an empty value that still counts as given.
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
            // Flags are stored with an empty value. A repeated option overwrites the earlier one,
            // so the last one wins.
            parsed.values[spec->longName] = std::string();
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= arguments.size()) {
                error = "option " + argument + " needs a value";
                return false;
            }
            // The next word is taken as the value even when it starts with '-': "-m --store" sets
            // mimetype to "--store".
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
        // The left column is padded to 32 characters so the help texts line up; a longer left part
        // still gets two spaces before its text.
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
        // (UINT64_MAX - 9) / 10 is the largest number for which number * 10 + 9 still fits, so no
        // digit can overflow.
        if (number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // Text without a leading digit, such as "K" or "-1", is refused.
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
        // The suffix must be the last character, so "10KB" or "1M2" is refused.
        if (i + 1 != text.size())
            return false;
    }
    // This refuses values whose shifted result would lose high bits; "2G" gives 2 << 30 =
    // 2147483648.
    if (shift && number > (UINT64_MAX >> shift))
        return false;
    value = number << shift;
    return true;
}

bool isValidUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length;
        char32_t code;
        // Lead bytes C0, C1 and F5 to FF, and continuation bytes used as a lead, fall through to
        // the refusal below.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            // Six payload bits are added per continuation byte: E2 82 AC gives 2, then 0x82, then
            // 0x20AC.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF)
            || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

namespace {

bool IsPathName(const std::string& name)
{
    return name == "FILE" || name == "FOLDER" || name == "FILE..." || name == "FOLDER...";
}

bool IsUpperName(const std::string& word)
{
    return !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_.") == std::string::npos;
}

// The names a usage line gives the positional arguments, in order: the
// words after the command that are neither options, option values nor
// "[options]"; brackets, parentheses and alternatives after "|" dropped.
std::vector<std::string> PositionalNames(const std::string& line)
{
    std::vector<std::string> tokens;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        tokens.push_back(word);
    // Everything up to and including the word "ostrelctl" is skipped, and so is the word after it,
    // at program + 2. A line without that word, or ending right after it, yields no names.
    auto program = std::find(tokens.begin(), tokens.end(), "ostrelctl");
    std::vector<std::string> names;
    if (program == tokens.end() || program + 1 == tokens.end())
        return names;
    bool afterOption = false;
    for (auto it = program + 2; it != tokens.end(); ++it) {
        std::string word = *it;
        word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '[' || c == ']' || c == '(' || c == ')'; }),
            word.end());
        // Of alternatives only the first is kept: "list|test" becomes "list".
        word = word.substr(0, word.find('|'));
        bool wasAfterOption = afterOption;
        afterOption = false;
        if (word.empty() || word == "options" || word == "--" || word == "...")
            continue;
        if (word[0] == '-') {
            afterOption = true;
            continue;
        }
        // "Usage: ostrelctl pkg extract [options] FILE [FOLDER]" yields extract, FILE, FOLDER. An
        // uppercase word right after an option word, as in "--mimetype TYPE", is dropped as that
        // option's value.
        if (wasAfterOption && IsUpperName(word))
            continue; // The option's value.
        names.push_back(word);
    }
    return names;
}

// What the usage calls the positional argument at `index`: the names of the
// first usage line whose literal words agree with the arguments given. A
// usage of one line is that of a subcommand: its leading literal words are
// the command's path, not arguments.
std::string PositionalName(const std::string& usage, const std::vector<std::string>& given, std::size_t index)
{
    bool oneLine = usage.find('\n') == std::string::npos;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> names = PositionalNames(line);
        // For a one-line usage the leading lowercase words are removed, so the extract line above
        // leaves FILE, FOLDER.
        while (oneLine && !names.empty() && !IsUpperName(names.front()))
            names.erase(names.begin());
        bool agrees = true;
        // An uppercase name matches any given argument, while a literal word must equal the
        // argument at its place. Lines that disagree are skipped, which picks the matching form of
        // a multi-line usage.
        for (std::size_t i = 0; i < names.size() && i < given.size(); ++i)
            agrees = agrees && (IsUpperName(names[i]) || names[i] == given[i]);
        if (!agrees)
            continue;
        if (index < names.size())
            return names[index];
        // A last name ending in "..." repeats, so arguments past the named ones take it: with
        // FILE... every extra argument is still a FILE.
        if (!names.empty() && names.back().size() > 3 && names.back().compare(names.back().size() - 3, 3, "...") == 0)
            return names.back();
    }
    // When no line names the index, the name falls back to a 1-based position, e.g. "argument 3".
    return "argument " + std::to_string(index + 1);
}

// Every argument that is handed on as text must be UTF-8; paths need not be.
int RequireUtf8Text(CommandContext& context, const std::string& usage, const std::vector<OptionSpec>& specs,
    const ParsedOptions& options)
{
    for (const OptionSpec& spec : specs) {
        // Only options that take a value and were given are checked; values named FILE, FOLDER or
        // their "..." forms may hold any bytes.
        auto found = options.values.find(spec.longName);
        if (spec.valueName && found != options.values.end() && !IsPathName(spec.valueName) && !isValidUtf8(found->second))
            return UsageError(context, usage, "--" + std::string(spec.longName) + " is not valid UTF-8 text");
    }
    // Options are checked before positionals, and only the first bad argument is reported.
    for (std::size_t i = 0; i < options.positional.size(); ++i) {
        if (isValidUtf8(options.positional[i]))
            continue;
        std::string name = PositionalName(usage, options.positional, i);
        if (!IsPathName(name))
            return UsageError(context, usage, name + " is not valid UTF-8 text");
    }
    // -1 tells ParseOrHelp's caller to go on.
    return -1;
}

} // namespace

int ParseOrHelp(CommandContext& context, const std::string& usage, const std::string& what,
    const std::vector<OptionSpec>& specs, ParsedOptions& options)
{
    std::string error;
    if (!parseOptions(context.arguments, specs, options, error))
        return UsageError(context, usage, error);
    // Help is looked at only after a successful parse, so an unknown option next to --help is
    // still a usage error. Help is also printed before the UTF-8 check.
    if (options.has("help")) {
        context.out << usage << "\n\n" << what << "\n\nOptions:\n";
        printOptions(context.out, specs);
        return kExitOk;
    }
    return RequireUtf8Text(context, usage, specs, options);
}

int UsageError(CommandContext& context, const std::string& usage, const std::string& message)
{
    // This goes to the error stream, followed by the usage line so the right form is shown at
    // once.
    context.err << context.programName << ": " << message << "\n" << usage << "\n";
    return kExitUsage;
}

} // namespace ostrelctl
