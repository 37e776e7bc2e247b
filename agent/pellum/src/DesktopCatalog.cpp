#include "DesktopCatalog.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "ExecLine.h"

namespace ostrel::pellum {

namespace fs = std::filesystem;

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> SplitPathList(const std::string& list)
{
    std::vector<std::string> folders;
    std::size_t start = 0;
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
void Collect(const fs::path& applications, std::map<std::string, std::string>& files)
{
    std::error_code error;
    if (!fs::is_directory(applications, error))
        return;
    fs::recursive_directory_iterator it(applications, fs::directory_options::skip_permission_denied, error);
    for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".desktop")
            continue;
        std::error_code fileError;
        if (!fs::is_regular_file(path, fileError))
            continue;
        std::string id = path.lexically_relative(applications).generic_string();
        for (char& c : id) {
            if (c == '/')
                c = '-';
        }
        files.emplace(id, path.string());
    }
}

}

std::vector<std::string> DesktopCatalog::DataFolders()
{
    std::vector<std::string> folders;
    std::string home = Environment("XDG_DATA_HOME");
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
        std::map<std::string, std::string> files;
        Collect(fs::path(folder) / "applications", files);
        for (const auto& [id, file] : files) {
            if (!decided.insert(id).second)
                continue;
            std::optional<DesktopEntry> entry = DesktopEntry::Read(file);
            if (!entry || !entry->IsApplication() || entry->IsHidden())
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
        std::string candidate = folder + (folder.back() == '/' ? "" : "/") + program;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::string ExecutableOf(const DesktopEntry& entry)
{
    std::string tryExec = entry.Get("TryExec");
    if (!tryExec.empty())
        return ResolveProgram(tryExec);
    std::vector<std::string> words;
    if (!SplitWords(entry.Get("Exec"), words) || words.empty())
        return {};
    return ResolveProgram(words.front());
}

}
