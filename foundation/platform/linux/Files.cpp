/*
 * File and directory operations on Linux: stat, open, removal of files and trees, canonical paths,
 * locks, file copies with extended attributes, and descriptor control, plus FileTreeWalk over fts.
 * RemoveTree drives FileTreeWalk, unlinking entries as they are visited and removing each
 * directory on its postorder visit, once its contents are gone. CopyFile holds both files in
 * Descriptor guards. It copies the data with copy_file_range, falling back to read and write, then
 * sets the mode and copies the extended attributes. Failures come back as SysResult or SysStatus
 * with errno and the failing call's name.
 */
#include "../Files.h"

#include <errno.h>
#include <fcntl.h>
#include <fts.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../FileDescriptors.h"

namespace kqfoundation::platform {

namespace {

// Bytes per copy_file_range call and size of the fallback buffer: 1 MiB.
constexpr std::size_t kCopyChunk = 1 << 20;

FileStatus FromStat(const struct stat& info)
{
    FileStatus status;
    // Only the type bits are compared; sockets, FIFOs and devices all become kOther.
    switch (info.st_mode & S_IFMT) {
    case S_IFREG:
        status.kind = FileKind::kRegular;
        break;
    case S_IFDIR:
        status.kind = FileKind::kDirectory;
        break;
    case S_IFLNK:
        status.kind = FileKind::kSymbolicLink;
        break;
    default:
        status.kind = FileKind::kOther;
        break;
    }
    status.size = info.st_size;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the type.
    status.mode = info.st_mode & 07777;
    status.modifiedSeconds = info.st_mtim.tv_sec;
    status.modifiedNanoseconds = info.st_mtim.tv_nsec;
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    status.links = info.st_nlink;
    return status;
}

// Closes a descriptor it owns when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) { }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_descriptor; }
    // Ends ownership without closing, so the caller can close and check the result, as CopyFile
    // does.
    int Release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

SysStatus CopyData(int in, int out)
{
    // Starts with the kernel copy and switches to the buffer at most once. With null offsets,
    // copy_file_range advances both file offsets, so the read fallback resumes where the kernel
    // copy stopped.
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (true) {
        if (kernelCopy) {
            ssize_t copied = copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
            if (copied > 0)
                continue;
            // 0 means the input is exhausted.
            if (copied == 0)
                return SysStatus::Ok();
            if (errno == EINTR)
                continue;
            // Across file systems or on ones that cannot: copy through memory.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return SysStatus::Fail(errno, "copy_file_range");
            kernelCopy = false;
            buffer.resize(kCopyChunk);
        }
        // Buffered fallback: a read of 0 ends the copy, and WriteDescriptor writes out each chunk
        // in full.
        ssize_t count = read(in, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return SysStatus::Fail(errno, "read");
        }
        if (count == 0)
            return SysStatus::Ok();
        SysResult<std::size_t> written = WriteDescriptor(out, buffer.data(), static_cast<std::size_t>(count));
        if (!written.ok())
            return SysStatus::Fail(written.error, written.call);
    }
}

bool IgnorableAttributeError(int error)
{
    // The target cannot hold attributes at all, or not this kind (the
    // trusted and security namespaces need privileges).
    return error == ENOTSUP || error == EPERM || error == EACCES;
}

SysStatus CopyAttributes(int in, int out)
{
    // First asks for the size of the name list, then fetches it; a source without attribute
    // support has nothing to copy.
    ssize_t listSize = flistxattr(in, nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP ? SysStatus::Ok() : SysStatus::Fail(errno, "listxattr");
    std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
    listSize = flistxattr(in, names.data(), names.size());
    if (listSize < 0)
        return SysStatus::Fail(errno, "listxattr");
    std::vector<char> value;
    // The list holds names each ended by a NUL; `at` moves past the name and its NUL before the
    // value is read, so the `continue` below moves on to the next name.
    for (std::size_t at = 0; at < static_cast<std::size_t>(listSize);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = fgetxattr(in, name, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA)
                continue; // Removed meanwhile.
            return SysStatus::Fail(errno, "getxattr");
        }
        // Fetches the value size first, then the value into a buffer one byte larger.
        value.resize(static_cast<std::size_t>(size) + 1);
        size = fgetxattr(in, name, value.data(), value.size());
        if (size < 0)
            return SysStatus::Fail(errno, "getxattr");
        // Attributes the target refuses for the reasons in IgnorableAttributeError are skipped;
        // any other error ends the copy.
        if (fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0 && !IgnorableAttributeError(errno))
            return SysStatus::Fail(errno, "setxattr");
    }
    return SysStatus::Ok();
}

}

SysResult<FileStatus> StatPath(const char* path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return SysResult<FileStatus>::Fail(errno, "stat");
    return SysResult<FileStatus>::Ok(FromStat(info));
}

SysResult<FileStatus> StatDescriptor(int descriptor)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0)
        return SysResult<FileStatus>::Fail(errno, "fstat");
    return SysResult<FileStatus>::Ok(FromStat(info));
}

SysResult<int> OpenPath(const char* path, int flags, unsigned mode)
{
    // Every descriptor opened here is closed on exec.
    int openFlags = O_CLOEXEC;
    bool reads = flags & kOpenRead;
    bool writes = flags & kOpenWrite;
    // Neither read nor write requested opens read-only.
    openFlags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (flags & kOpenAppend)
        openFlags |= O_APPEND;
    if (flags & kOpenTruncate)
        openFlags |= O_TRUNC;
    if (flags & kOpenCreate)
        openFlags |= O_CREAT;
    // O_EXCL makes the open fail with EEXIST when the path already exists.
    if (flags & kOpenCreateNew)
        openFlags |= O_CREAT | O_EXCL;
    int descriptor;
    do
        descriptor = open(path, openFlags, static_cast<mode_t>(mode));
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return SysResult<int>::Fail(errno, "open");
    return SysResult<int>::Ok(descriptor);
}

SysStatus RemoveFile(const char* path)
{
    if (unlink(path) != 0)
        return SysStatus::Fail(errno, "unlink");
    return SysStatus::Ok();
}

SysStatus MakeDirectory(const char* path, unsigned mode)
{
    if (mkdir(path, static_cast<mode_t>(mode)) != 0)
        return SysStatus::Fail(errno, "mkdir");
    return SysStatus::Ok();
}

SysStatus RemoveDirectory(const char* path)
{
    if (rmdir(path) != 0)
        return SysStatus::Fail(errno, "rmdir");
    return SysStatus::Ok();
}

SysStatus RemoveTree(const char* path)
{
    FileTreeWalk walk;
    if (SysStatus opened = walk.Open(path); !opened.ok())
        return opened;
    FileTreeWalk::Entry entry;
    while (true) {
        SysResult<bool> more = walk.Read(entry);
        if (!more.ok())
            return SysStatus::Fail(more.error, more.call);
        if (!more.value)
            return SysStatus::Ok();
        switch (entry.kind) {
        // A directory's preorder visit does nothing: it is removed on its postorder visit, after
        // its contents.
        case FileTreeWalk::EntryKind::kDirectory:
            break;
        case FileTreeWalk::EntryKind::kDirectoryPostorder:
            // ENOENT is tolerated here and below, so entries that vanish during the walk do not
            // fail the removal.
            if (rmdir(entry.path.c_str()) != 0 && errno != ENOENT)
                return SysStatus::Fail(errno, "rmdir");
            break;
        case FileTreeWalk::EntryKind::kUnreadableDirectory:
        case FileTreeWalk::EntryKind::kNoStatus:
        case FileTreeWalk::EntryKind::kError:
            if (entry.error != ENOENT)
                return SysStatus::Fail(entry.error, "fts_read");
            break;
        // Files, symbolic links and other entries are unlinked; the walk does not follow links, so
        // a link's target stays.
        default:
            if (unlink(entry.path.c_str()) != 0 && errno != ENOENT)
                return SysStatus::Fail(errno, "unlink");
            break;
        }
    }
}

SysResult<std::string> CanonicalPath(const char* path)
{
    // With a null buffer realpath allocates the result, which is copied and then freed.
    char* resolved = realpath(path, nullptr);
    if (!resolved)
        return SysResult<std::string>::Fail(errno, "realpath");
    std::string result(resolved);
    free(resolved);
    return SysResult<std::string>::Ok(result);
}

void DropCachedPagesBehind(int descriptor, std::size_t count)
{
    off_t position = lseek(descriptor, 0, SEEK_CUR);
    if (position < 0 || count == 0)
        return;
    off_t length = static_cast<off_t>(count);
    // With the offset at 10 MiB and count 4 MiB, pages from 6 MiB to 10 MiB are dropped; a count
    // past the offset starts at 0.
    off_t start = position > length ? position - length : 0;
    posix_fadvise(descriptor, start, position - start, POSIX_FADV_DONTNEED);
}

SysStatus LockShared(int descriptor)
{
    int result;
    // Blocks until the shared lock is granted; interruptions retry.
    do
        result = flock(descriptor, LOCK_SH);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return SysStatus::Fail(errno, "flock");
    return SysStatus::Ok();
}

bool IsWholeFileLockHeld(const char* path)
{
    struct stat info;
    // The file's device and inode are what identify it in /proc/locks.
    if (stat(path, &info) != 0)
        return false;
    // Lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
    FILE* table = fopen("/proc/locks", "re");
    if (!table)
        return false;
    bool held = false;
    char line[256];
    while (!held && fgets(line, sizeof line, table)) {
        char kind[16];
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Skips the lock number, reads the kind, skips two fields and the process id, then reads
        // device major and minor in hex and the inode in decimal. Lines that do not parse are
        // skipped.
        if (sscanf(line, "%*s %15s %*s %*s %*d %x:%x:%llu", kind, &major, &minor, &inode) != 4)
            continue;
        // Any FLOCK entry on this file counts, whatever its mode or holder; the scan stops at the
        // first match.
        held = std::strcmp(kind, "FLOCK") == 0 && inode == info.st_ino && major == ::major(info.st_dev)
            && minor == ::minor(info.st_dev);
    }
    fclose(table);
    return held;
}

SysStatus CopyFile(const char* from, const char* to)
{
    // The Descriptor guards close both files on every early return.
    Descriptor in(open(from, O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return SysStatus::Fail(errno, "open");
    struct stat info {};
    if (fstat(in.Get(), &info) != 0)
        return SysStatus::Fail(errno, "fstat");
    if (S_ISDIR(info.st_mode))
        return SysStatus::Fail(EISDIR, "open");
    // The creation mode adds owner write, and applies only when the file is created and less the
    // umask; the fchmod after the copy sets the source's exact bits either way.
    Descriptor out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (info.st_mode & 07777) | S_IWUSR));
    if (out.Get() < 0)
        return SysStatus::Fail(errno, "open");
    if (SysStatus copied = CopyData(in.Get(), out.Get()); !copied.ok())
        return copied;
    if (fchmod(out.Get(), info.st_mode & 07777) != 0)
        return SysStatus::Fail(errno, "fchmod");
    if (SysStatus attributes = CopyAttributes(in.Get(), out.Get()); !attributes.ok())
        return attributes;
    // Closed explicitly so that its error is reported; EINTR counts as closed, as in
    // CloseDescriptor.
    if (close(out.Release()) != 0 && errno != EINTR)
        return SysStatus::Fail(errno, "close");
    return SysStatus::Ok();
}

SysResult<int> DuplicateDescriptor(int descriptor)
{
    int copy = dup(descriptor);
    if (copy < 0)
        return SysResult<int>::Fail(errno, "dup");
    return SysResult<int>::Ok(copy);
}

int CloseOnExecFlag()
{
    return FD_CLOEXEC;
}

int NonBlockingFlag()
{
    return O_NONBLOCK;
}

int DescriptorCommandNumber(DescriptorCommand command)
{
    switch (command) {
    case DescriptorCommand::kGetDescriptorFlags:
        return F_GETFD;
    case DescriptorCommand::kSetDescriptorFlags:
        return F_SETFD;
    case DescriptorCommand::kGetStatusFlags:
        return F_GETFL;
    case DescriptorCommand::kSetStatusFlags:
        return F_SETFL;
    }
    // Reached only for values outside the enum; fcntl then rejects the command.
    return -1;
}

SysResult<int> ControlDescriptor(int descriptor, DescriptorCommand command, int argument)
{
    int result;
    do
        result = fcntl(descriptor, DescriptorCommandNumber(command), argument);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return SysResult<int>::Fail(errno, "fcntl");
    return SysResult<int>::Ok(result);
}

SysResult<WallTime> TimeOfDay()
{
    timeval now {};
    if (gettimeofday(&now, nullptr) != 0)
        return SysResult<WallTime>::Fail(errno, "gettimeofday");
    return SysResult<WallTime>::Ok(WallTime { now.tv_sec, now.tv_usec });
}

// --- FileTreeWalk ---

struct FileTreeWalk::State {
    // Owns the fts handle; closed when the walk is destroyed.
    FTS* tree = nullptr;
    ~State()
    {
        if (tree)
            fts_close(tree);
    }
};

FileTreeWalk::FileTreeWalk()
    : m_state(std::make_unique<State>())
{
}

FileTreeWalk::~FileTreeWalk() = default;

SysStatus FileTreeWalk::Open(const char* path)
{
    std::string root(path);
    char* roots[] = { root.data(), nullptr };
    // FTS_PHYSICAL visits symbolic links without following them; FTS_NOCHDIR keeps fts from
    // changing the process's working directory, so the entry paths stay usable. The root is copied
    // into a mutable string because fts_open takes non-const paths.
    m_state->tree = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!m_state->tree)
        return SysStatus::Fail(errno, "fts_open");
    return SysStatus::Ok();
}

SysResult<bool> FileTreeWalk::Read(Entry& entry)
{
    // fts_read returns null both at the end and on error; only a non-zero errno marks the error.
    errno = 0;
    FTSENT* found = fts_read(m_state->tree);
    if (!found) {
        if (errno != 0)
            return SysResult<bool>::Fail(errno, "fts_read");
        return SysResult<bool>::Ok(false);
    }
    // Every field is overwritten on each call, and `error` is reset to 0 unless fts reports one.
    entry.name.assign(found->fts_name, found->fts_namelen);
    entry.path.assign(found->fts_path, found->fts_pathlen);
    entry.level = found->fts_level;
    entry.error = 0;
    switch (found->fts_info) {
    case FTS_D:
        entry.kind = EntryKind::kDirectory;
        break;
    case FTS_DP:
        entry.kind = EntryKind::kDirectoryPostorder;
        break;
    case FTS_F:
        entry.kind = EntryKind::kFile;
        break;
    case FTS_SL:
    // Dangling links are also reported as symbolic links.
    case FTS_SLNONE:
        entry.kind = EntryKind::kSymbolicLink;
        break;
    case FTS_DNR:
        entry.kind = EntryKind::kUnreadableDirectory;
        entry.error = found->fts_errno;
        break;
    case FTS_NS:
        entry.kind = EntryKind::kNoStatus;
        entry.error = found->fts_errno;
        break;
    case FTS_ERR:
        entry.kind = EntryKind::kError;
        entry.error = found->fts_errno;
        break;
    default:
        entry.kind = EntryKind::kOther;
        break;
    }
    return SysResult<bool>::Ok(true);
}

SysResult<std::vector<std::string>> FileTreeWalk::ChildNames()
{
    using Result = SysResult<std::vector<std::string>>;
    errno = 0;
    // Lists the directory most recently returned by Read, names only. Null with errno still 0
    // means there are no children.
    FTSENT* child = fts_children(m_state->tree, FTS_NAMEONLY);
    if (!child && errno != 0)
        return Result::Fail(errno, "fts_children");
    std::vector<std::string> names;
    for (; child; child = child->fts_link)
        names.emplace_back(child->fts_name, child->fts_namelen);
    return Result::Ok(std::move(names));
}

}
