#pragma once
// File-system operations for handing a folder tree to another user without
// ever leaving it: every entry is reached relative to an open handle of its
// folder, symbolic links are never followed below the starting folder, and
// each change applies to the very entry that was inspected (no path is
// looked up twice). No system header leaks out of here.

#include <cstdint>
#include <string>
#include <vector>

namespace installhook::platform {

// A value, or the errno of the call that failed.
template<class T> struct SysResult {
    T value {};
    int error = 0;
    bool ok() const { return error == 0; }
};

struct SysStatus {
    int error = 0;
    bool ok() const { return error == 0; }
};

enum class EntryKind { Directory, SymbolicLink, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    uint64_t links = 0;
    uint32_t owner = 0;
};

// An open file descriptor of one entry, closed at destruction.
class EntryHandle {
public:
    EntryHandle() = default;
    EntryHandle(EntryHandle&& other) noexcept;
    EntryHandle& operator=(EntryHandle&& other) noexcept;
    EntryHandle(const EntryHandle&) = delete;
    EntryHandle& operator=(const EntryHandle&) = delete;
    ~EntryHandle();

    // A directory by path; links on the way are followed (the caller chose
    // the path).
    static SysResult<EntryHandle> OpenDirectory(const std::string& path);
    // A sub-folder of this directory: fails (ELOOP, ENOTDIR) for a link or
    // anything that is not a directory.
    SysResult<EntryHandle> OpenSubdirectory(const std::string& name) const;
    // Any entry of this directory, a link as the link itself.
    SysResult<EntryHandle> OpenEntry(const std::string& name) const;

    // What lstat would say about the entry.
    SysResult<EntryInfo> Stat() const;
    // Gives the entry (never a link's target) to `uid`; the group stays.
    SysStatus ChangeOwner(uint32_t uid) const;
    // The names inside this directory, "." and ".." left out, in the order
    // the directory yields them.
    SysResult<std::vector<std::string>> ListNames() const;

private:
    explicit EntryHandle(int fd) : m_fd(fd) { }
    int m_fd = -1;
};

}
