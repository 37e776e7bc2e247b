/*
 * Builds the catalog of a user's installed applications from desktop entry files, and resolves the
 * programs they run. Scan takes data folders in priority order, turns each one's "applications"
 * files into ids, and reads the entries through DesktopEntry, keeping per id only the first valid
 * one it meets. The result is a map keyed by id, so Ids come out sorted. ResolveProgram and
 * ExecutableOf turn an entry's Exec and TryExec into an absolute executable path using $PATH.
 */
#include "DesktopCatalog.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "ExecLine.h"
#include "Files.h"

namespace ostrel::pellum {

namespace fs = std::filesystem;

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and a set but empty one both give an empty string.
    return value ? value : "";
}

std::vector<std::string> SplitPathList(const std::string& list)
{
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The `<=` lets the part after a final ':' be looked at: "/a::b:/c/" yields "/a" and "/c/",
    // with the empty part and the relative "b" dropped.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        // Relative entries are invalid in these lists and ignored.
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

bool IsExecutableFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Every entry file below one "applications" folder: id → file.
std::map<std::string, std::string> Collect(const std::string& applications)
{
    std::map<std::string, std::string> files;
    for (const std::string& relative : platform::ListEntryFiles(applications)) {
        // Example: "org/example/Tool.desktop" becomes "org-example-Tool.desktop", so "a/b.desktop"
        // and "a-b.desktop" share one id.
        std::string id = relative;
        for (char& c : id) {
            if (c == '/')
                c = '-';
        }
        // Two files of one id in one folder: the first in byte order.
        files.emplace(id, applications + "/" + relative);
    }
    return files;
}

// The program word of an Exec line with "%%" undone; empty when it holds
// any other field code.
std::string ProgramWord(const std::string& exec)
{
    std::vector<std::string> words;
    if (!SplitWords(exec, words) || words.empty())
        return {};
    std::string program;
    const std::string& word = words.front();
    // Example: "a%%b" gives "a%b", while "tool%f" or a word ending in a lone "%" gives empty.
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            program += word[i];
        } else if (i + 1 < word.size() && word[i + 1] == '%') {
            program += '%';
            ++i;
        } else {
            return {};
        }
    }
    return program;
}

}

std::vector<std::string> DesktopCatalog::DataFolders()
{
    std::vector<std::string> folders;
    std::string home = Environment("XDG_DATA_HOME");
    // A relative $XDG_DATA_HOME is ignored like an unset one; when $HOME is missing as well, no
    // user folder is searched.
    if (home.empty() || home[0] != '/') {
        std::string user = Environment("HOME");
        home = user.empty() ? std::string() : user + "/.local/share";
    }
    if (!home.empty())
        folders.push_back(home);
    std::string dirs = Environment("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share/:/usr/share/";
    for (const std::string& folder : SplitPathList(dirs))
        folders.push_back(folder);
    return folders;
}

DesktopCatalog DesktopCatalog::Scan()
{
    return Scan(DataFolders());
}

DesktopCatalog DesktopCatalog::Scan(const std::vector<std::string>& dataFolders)
{
    DesktopCatalog catalog;
    std::set<std::string> decided; // Ids whose winning entry has been seen.
    for (const std::string& folder : dataFolders) {
        // Example: "/usr/share/" and "/usr/share" both give "/usr/share/applications".
        std::string applications = folder + (folder.back() == '/' ? "" : "/") + "applications";
        for (const auto& [id, file] : Collect(applications)) {
            // A later folder's file of an id that is already decided is skipped without being
            // read.
            if (decided.count(id))
                continue;
            // A file that is no valid entry (or too large to read) hides
            // nothing: the next folder's entry of that id counts.
            std::optional<DesktopEntry> entry = DesktopEntry::Read(file);
            if (!entry)
                continue;
            std::vector<std::string> words;
            // Only an application whose Exec cannot be split is passed over here; the Exec of an
            // entry of another type is not looked at.
            if (entry->IsApplication() && !SplitWords(entry->Get("Exec"), words))
                continue;
            // From here the id is decided, so a hidden entry, or one of another type, also hides
            // that id in every later folder.
            decided.insert(id);
            if (!entry->IsApplication() || entry->IsHidden())
                continue;
            catalog.m_applications.emplace(id, Application { id, file, std::move(*entry) });
        }
    }
    return catalog;
}

std::vector<std::string> DesktopCatalog::Ids() const
{
    std::vector<std::string> ids;
    for (const auto& entry : m_applications)
        ids.push_back(entry.first);
    return ids;
}

const Application* DesktopCatalog::Find(const std::string& id) const
{
    auto found = m_applications.find(id);
    // The pointer stays valid while the catalog lives, since the map is not changed after Scan.
    return found == m_applications.end() ? nullptr : &found->second;
}

std::string ResolveProgram(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return program[0] == '/' && IsExecutableFile(program) ? program : std::string();
    std::string path = Environment("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& folder : SplitPathList(path)) {
        // The first folder in PATH order that holds an executable regular file wins: "sh" with
        // PATH "/usr/bin/" gives "/usr/bin/sh".
        std::string candidate = folder + (folder.back() == '/' ? "" : "/") + program;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::string ExecutableOf(const DesktopEntry& entry)
{
    std::string program = ResolveProgram(ProgramWord(entry.Get("Exec")));
    if (program.empty())
        return {};
    std::string tryExec = entry.Get("TryExec");
    // When TryExec is given, its resolved path is returned and Exec's program only has to exist; a
    // TryExec that cannot be resolved gives empty.
    return tryExec.empty() ? program : ResolveProgram(tryExec);
}

}
