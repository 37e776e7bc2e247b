/*
 * Implements EntryHandle on Linux with the *at calls: every open is relative to a held directory
 * descriptor, and Stat and ChangeOwner act on the descriptor itself through AT_EMPTY_PATH, so the
 * entry inspected is the entry changed. Failures carry errno.
 */
#include "../OwnedFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace installhook::platform {

namespace {

template<class T> SysResult<T> Failure()
{
    SysResult<T> result;
    // A failed call that left errno at zero still reports failure, as EIO, because ok() tests for
    // a non-zero error.
    result.error = errno != 0 ? errno : EIO;
    return result;
}

int OpenRetrying(int folder, const char* name, int flags)
{
    int fd;
    // An open interrupted by a signal is retried; any other failure returns -1 with errno intact.
    do {
        fd = openat(folder, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}

EntryHandle::EntryHandle(EntryHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

EntryHandle& EntryHandle::operator=(EntryHandle&& other) noexcept
{
    // Without this check, self-assignment would close the descriptor it then keeps.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

EntryHandle::~EntryHandle()
{
    if (m_fd >= 0)
        close(m_fd);
}

SysResult<EntryHandle> EntryHandle::OpenDirectory(const std::string& path)
{
    // O_CLOEXEC on every open keeps these descriptors out of programs started with exec.
    int fd = OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Failure<EntryHandle>();
    return { EntryHandle(fd), 0 };
}

SysResult<EntryHandle> EntryHandle::OpenSubdirectory(const std::string& name) const
{
    int fd = OpenRetrying(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Failure<EntryHandle>();
    return { EntryHandle(fd), 0 };
}

SysResult<EntryHandle> EntryHandle::OpenEntry(const std::string& name) const
{
    // O_PATH opens without reading and, with O_NOFOLLOW, opens a link as
    // itself: the handle then names exactly what was inspected.
    int fd = OpenRetrying(m_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Failure<EntryHandle>();
    return { EntryHandle(fd), 0 };
}

SysResult<EntryInfo> EntryHandle::Stat() const
{
    struct stat status;
    // The empty name with AT_EMPTY_PATH stats the descriptor itself, O_PATH handles included;
    // anything neither directory nor link stays Other.
    if (fstatat(m_fd, "", &status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        return Failure<EntryInfo>();
    EntryInfo info;
    if (S_ISDIR(status.st_mode))
        info.kind = EntryKind::Directory;
    else if (S_ISLNK(status.st_mode))
        info.kind = EntryKind::SymbolicLink;
    info.links = status.st_nlink;
    info.owner = status.st_uid;
    return { info, 0 };
}

SysStatus EntryHandle::ChangeOwner(uint32_t uid) const
{
    // The group argument -1 leaves the group as it is.
    if (fchownat(m_fd, "", static_cast<uid_t>(uid), static_cast<gid_t>(-1), AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        return { errno };
    return {};
}

SysResult<std::vector<std::string>> EntryHandle::ListNames() const
{
    // The directory stream takes over its descriptor: give it a copy of ours.
    int copy = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Failure<std::vector<std::string>>();
    DIR* directory = fdopendir(copy);
    if (!directory) {
        int error = errno;
        close(copy);
        errno = error;
        return Failure<std::vector<std::string>>();
    }
    // The copy shares its file offset with m_fd, so an earlier listing would leave it at the end;
    // rewinding starts from the first entry.
    rewinddir(directory);
    SysResult<std::vector<std::string>> result;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(directory);
        // readdir returns null both at the end, with errno still 0, and on failure; after a
        // failure the names read so far stay in value.
        if (!entry) {
            result.error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        result.value.emplace_back(entry->d_name);
    }
    // Closes the copy only; m_fd stays open.
    closedir(directory);
    return result;
}

}
