/*
 * Turns an application and a command line of files or URLs into the commands that start it.
 * PlanLaunch parses and checks the entry's Exec line, and classifies each given word as a local
 * path, a file URL or another URL. It then checks Path and the need for a terminal, groups the
 * files as the file codes ask, and expands Exec once per group. Any failure leaves the command
 * list empty and sets a refusal, so a plan holds either commands or a reason.
 */
#include "LaunchPlan.h"

#include <cctype>
#include <optional>

#include "ExecLine.h"

namespace ostrel::pellum {

namespace {

// One word of the command line, as the file codes want it.
struct Target {
    std::optional<std::string> file; // the local path, when it is one
    std::string url;                 // what %u %U pass
};

bool HasScheme(const std::string& word)
{
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0])))
        return false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        char c = word[i];
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes undone; null for a broken escape or an escaped NUL,
// which no argument can carry.
std::optional<std::string> PercentDecoded(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        // Both hex digits must be present: "%41" gives "A", while "%4" at the end or "%zz" is
        // refused, as is "%00".
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        plain += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return plain;
}

bool IsFileScheme(const std::string& word)
{
    static const std::string kScheme = "file:";
    if (word.size() < kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        // The comparison ignores case, so "FILE:" counts as the file scheme.
        if (std::tolower(static_cast<unsigned char>(word[i])) != kScheme[i])
            return false;
    }
    return true;
}

// Null, with `refusal` set, for a word that cannot be passed.
std::optional<Target> Classify(const std::string& word, std::string& refusal)
{
    // An absolute path serves both as the file and as the URL passed.
    if (!word.empty() && word[0] == '/')
        return Target { word, word };
    if (!HasScheme(word)) {
        refusal = "\"" + word + "\" is a relative path: the folder it is relative to is not known";
        return std::nullopt;
    }
    // Any other scheme passes only as a URL.
    if (!IsFileScheme(word))
        return Target { std::nullopt, word };
    std::string rest = word.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        std::size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost")
            return Target { std::nullopt, word }; // Another machine's file.
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::size_t hash = rest.find('#');
    std::optional<std::string> path = PercentDecoded(rest.substr(0, hash));
    if (!path || path->empty() || (*path)[0] != '/') {
        refusal = "\"" + word + "\" is not a valid file URL";
        return std::nullopt;
    }
    // Without a fragment the URL passed is the decoded path, "/tmp/a b" in the example above; with
    // a "#" the URL stays the whole word.
    return Target { *path, hash == std::string::npos ? *path : word };
}

bool Refuse(LaunchPlan& plan, const std::string& why)
{
    // Commands are cleared, so a refused plan never carries some of them; the false result is not
    // used by PlanLaunch.
    plan.commands.clear();
    plan.refusal = why;
    return false;
}

}

LaunchPlan PlanLaunch(const Application& application, const std::string& cmdLine)
{
    LaunchPlan plan;
    const DesktopEntry& entry = application.entry;
    std::optional<std::vector<ExecWord>> words = ParseExecWords(entry.Get("Exec"));
    if (!words) {
        Refuse(plan, "the Exec line has an unterminated quote");
        return plan;
    }
    ExecCheck check = CheckExec(*words);
    if (!check.valid) {
        Refuse(plan, check.error);
        return plan;
    }
    std::vector<std::string> given;
    if (!SplitWords(cmdLine, given)) {
        Refuse(plan, "the command line has an unterminated quote");
        return plan;
    }
    std::vector<std::string> files;
    for (const std::string& word : given) {
        // Classify writes its refusal straight into the plan; no commands have been made at this
        // point.
        std::optional<Target> target = Classify(word, plan.refusal);
        if (!target)
            return plan;
        // An application that takes URLs gets every word's URL, local or not; one that takes files
        // refuses any word that is not a local file.
        if (check.urls) {
            files.push_back(target->url);
        } else if (target->file) {
            files.push_back(*target->file);
        } else {
            Refuse(plan, "\"" + word + "\" is no local file, and the application takes files only");
            return plan;
        }
    }
    std::string folder = entry.Get("Path");
    if (!folder.empty() && folder[0] != '/') {
        Refuse(plan, "the entry's Path is relative");
        return plan;
    }
    std::string terminal;
    if (entry.IsTerminal()) {
        terminal = ResolveProgram("x-terminal-emulator");
        if (terminal.empty()) {
            Refuse(plan, "the application needs a terminal and there is no x-terminal-emulator");
            return plan;
        }
    }
    // One process for all files, or one per file.
    std::vector<std::vector<std::string>> groups;
    // With no files there is one process with none; with %F or %U, one process with all.
    // Otherwise, even without a file code, there is one process per file, and ExpandExec then
    // appends the file.
    if (files.empty() || check.files == FileCodes::All)
        groups.push_back(files);
    else
        for (const std::string& file : files)
            groups.push_back({ file });
    ExecContext context { entry.Get("Icon"), entry.GetLocalized("Name"), application.file };
    for (const std::vector<std::string>& group : groups) {
        LaunchCommand command;
        command.arguments = ExpandExec(*words, context, group);
        // The first argument comes from the program word, which CheckExec keeps free of codes
        // other than %%; an empty quoted program word resolves to nothing.
        command.program = command.arguments.empty() ? std::string() : ResolveProgram(command.arguments.front());
        if (command.program.empty()) {
            // A refusal for a later group also drops the commands already made for earlier groups.
            Refuse(plan, "the program of the Exec line is not an executable file");
            return plan;
        }
        if (!terminal.empty()) {
            // The terminal runs the expanded command, as in x-terminal-emulator -e program
            // arguments.
            command.arguments.insert(command.arguments.begin(), { terminal, "-e" });
            command.program = terminal;
        }
        command.folder = folder;
        plan.commands.push_back(std::move(command));
    }
    return plan;
}

}
