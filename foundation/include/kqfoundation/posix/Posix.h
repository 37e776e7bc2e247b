#pragma once
// Thin wrappers over POSIX calls: each makes the call and, when it fails,
// throws the POSIX error class of the errno with the call's fixed text
// (for example "open('%s', %d) failed <2: No such file or directory>").
// Interrupted calls are retried.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kqfoundation/Forward.h>

namespace kqfoundation::platform {
class FileTreeWalk;
}

namespace kqfoundation::posix {

struct KQTimeVal {
    int64_t seconds = 0;
    int64_t microseconds = 0;
};

struct KQTimeSpec {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};

// What stat tells about a file (links followed).
struct FileStatus {
    enum Kind { kRegular, kDirectory, kSymbolicLink, kOther };
    Kind kind = kOther;
    long long size = 0;
    unsigned mode = 0; // Permission bits.
    KQTimeSpec modified;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long links = 0;
};

// A file-tree walk opened by Posix::Fts_open (links not followed).
class FileTree {
public:
    enum class EntryKind { kDirectory, kDirectoryPostorder, kFile, kSymbolicLink, kUnreadableDirectory, kNoStatus, kError, kOther };
    struct Entry {
        EntryKind kind = EntryKind::kOther;
        std::string name;
        std::string path;
        int level = 0;
        int error = 0;
    };

    ~FileTree();
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

private:
    friend class Posix;
    FileTree();
    std::unique_ptr<platform::FileTreeWalk> m_walk;
};

class Posix {
public:
    static constexpr std::size_t kMaxPath = 1024;

    // `flags` are the file-channel mode bits (IKQFileChannel::Mode); `mode`
    // the permission bits of a new file. Returns a close-on-exec descriptor.
    static int Open(const char* path, int flags, int mode);
    static std::size_t Read(int descriptor, void* buffer, std::size_t size);
    // Writes everything.
    static std::size_t Write(int descriptor, const void* buffer, std::size_t size);
    // whence: 0 start, 1 current, 2 end.
    static long long Lseek(int descriptor, long long offset, int whence);
    static void Ftruncate(int descriptor, long long size);
    static int Fork();
    // Autoreleased.
    static data::IKQString* Getcwd();
    static KQTimeVal Gettimeofday();
    static FileStatus Stat(const char* path);
    // False for a missing path (or a missing directory on the way).
    static bool Exists(const char* path);
    static FileStatus Fstat(int descriptor);
    static void Unlink(const char* path);
    static void Mkdir(const char* path, int mode);
    static void Chdir(const char* path);
    static int Dup(int descriptor);
    static void Setenv(const char* name, const char* value, bool overwrite);

    enum FcntlCommand { kGetDescriptorFlags, kSetDescriptorFlags, kGetStatusFlags, kSetStatusFlags };
    // `argument` in the platform's flag numbering: see the two flag accessors.
    static int Fcntl(int descriptor, FcntlCommand command, int argument);
    static int CloseOnExecFlag();
    static int NonBlockingFlag();
    static void FSync(int descriptor);

    static std::unique_ptr<FileTree> Fts_open(const char* path);
    // False at the end of the walk.
    static bool Fts_read(FileTree& tree, FileTree::Entry& entry);
    // The names directly inside the directory last read.
    static std::vector<std::string> Fts_children(FileTree& tree);

    // The path as a 0-terminated UTF-8 string in `buffer`; a path that does
    // not fit throws ENAMETOOLONG with "path too long: '%@'".
    static const char* Makepath(data::IKQString* path, char (&buffer)[kMaxPath]);

    static double TimeVal(const KQTimeVal& time);
    // Whole seconds and the remainder (always 0 or more) below them.
    static KQTimeVal TimeVal(double seconds);
    static KQTimeSpec TimeSpec(double seconds);
};

}
