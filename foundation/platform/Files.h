#pragma once
// Paths and files: status, directories, removal of trees, tree walks,
// canonical paths, whole-file locks and copies. EINTR is retried here.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "SysResult.h"

namespace kqfoundation::platform {

enum class FileKind { kRegular, kDirectory, kSymbolicLink, kOther };

struct FileStatus {
    FileKind kind = FileKind::kOther;
    long long size = 0;
    unsigned mode = 0; // Permission bits.
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long links = 0;
};

SysResult<FileStatus> StatPath(const char* path);   // "stat", following links
SysResult<FileStatus> StatDescriptor(int descriptor); // "fstat"

// Opens with the file-channel flag bits (FileDescriptors.h) and the given
// permission bits; close-on-exec ("open").
SysResult<int> OpenPath(const char* path, int flags, unsigned mode);

SysStatus RemoveFile(const char* path);                 // "unlink"
SysStatus MakeDirectory(const char* path, unsigned mode); // "mkdir"
SysStatus RemoveDirectory(const char* path);            // "rmdir"
// Removes a directory and everything below it, not following links.
SysStatus RemoveTree(const char* path);
// Symbolic links resolved ("realpath").
SysResult<std::string> CanonicalPath(const char* path);

// Drops the cached pages of the `count` bytes just read or written before the
// file position (a no-op for descriptors without one).
void DropCachedPagesBehind(int descriptor, std::size_t count);

// Takes a shared advisory lock on the whole file, waiting for it ("flock").
SysStatus LockShared(int descriptor);
// Whether some process holds a whole-file lock (flock) on the file at `path`,
// read from the kernel's lock table without touching the lock. False when the
// file is missing or the table cannot be read.
bool IsWholeFileLockHeld(const char* path);

// Copies data, permission bits and extended attributes to `to` (created or
// truncated). The call name of a failure is the step that failed.
SysStatus CopyFile(const char* from, const char* to);

SysResult<int> DuplicateDescriptor(int descriptor); // "dup"

enum class DescriptorCommand { kGetDescriptorFlags, kSetDescriptorFlags, kGetStatusFlags, kSetStatusFlags };
// Flag bits of the commands, in the platform's own numbering.
int CloseOnExecFlag();
int NonBlockingFlag();
// The platform's number of the command (for messages).
int DescriptorCommandNumber(DescriptorCommand command);
SysResult<int> ControlDescriptor(int descriptor, DescriptorCommand command, int argument); // "fcntl"

struct WallTime {
    long long seconds = 0;
    long long microseconds = 0;
};
SysResult<WallTime> TimeOfDay(); // "gettimeofday"

// A walk over a file tree in the platform's order, links not followed.
class FileTreeWalk {
public:
    enum class EntryKind {
        kDirectory,         // Before its children.
        kDirectoryPostorder, // After its children.
        kFile,
        kSymbolicLink,
        kUnreadableDirectory,
        kNoStatus,
        kError,
        kOther,
    };
    struct Entry {
        EntryKind kind = EntryKind::kOther;
        std::string name;
        std::string path;
        int level = 0;
        int error = 0; // For the unreadable, no-status and error kinds.
    };

    FileTreeWalk();
    ~FileTreeWalk();
    FileTreeWalk(const FileTreeWalk&) = delete;
    FileTreeWalk& operator=(const FileTreeWalk&) = delete;

    SysStatus Open(const char* path);      // "fts_open"
    // False at the end of the walk.
    SysResult<bool> Read(Entry& entry);    // "fts_read"
    // The names directly inside the directory last read.
    SysResult<std::vector<std::string>> ChildNames(); // "fts_children"

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
