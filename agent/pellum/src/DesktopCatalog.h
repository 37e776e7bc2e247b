#pragma once
// The applications of this user: the desktop entries of type Application in
// the "applications" folder below $XDG_DATA_HOME and below each folder of
// $XDG_DATA_DIRS, earlier folders winning. An entry is known by its
// desktop-file id, its path below "applications" with "/" turned into "-"
// (applications/org/example/Tool.desktop → org-example-Tool.desktop);
// folders linked below "applications" count, loops are skipped. The first
// valid entry of an id wins: an id whose winning entry is hidden
// (Hidden=true) or no application is left out, also when a later folder
// has an entry of that id. A file that is no valid entry (DesktopEntry.h),
// cannot be read, or is an application whose Exec has an unterminated
// quote, hides nothing.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DesktopEntry.h"

namespace ostrel::pellum {

struct Application {
    std::string id;
    std::string file;
    DesktopEntry entry;
};

class DesktopCatalog {
public:
    // Scans the folders the environment names now.
    static DesktopCatalog Scan();
    // Scans the given data folders (each with an "applications" folder below).
    static DesktopCatalog Scan(const std::vector<std::string>& dataFolders);
    // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    static std::vector<std::string> DataFolders();

    // Ids in order.
    std::vector<std::string> Ids() const;
    const Application* Find(const std::string& id) const;

private:
    std::map<std::string, Application> m_applications;
};

// The program of an installed entry: TryExec, else the first word of Exec,
// made absolute through PATH. Empty (not installed) unless the program of
// Exec and, when given, that of TryExec are executable files; a field code
// in Exec's first word leaves it without a program.
std::string ExecutableOf(const DesktopEntry& entry);
// `program` when it holds a "/" (absolute only), else the first executable
// file of that name in the folders of PATH; empty when there is none.
std::string ResolveProgram(const std::string& program);

}
