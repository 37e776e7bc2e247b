/*
 * Implements the platform functions on Linux with POSIX calls. Each function wraps one or a few
 * system calls and reports failure through a false, null or -1 result, leaving errno for
 * lastErrorText() to turn into text. Calls that a signal can interrupt, open and ftruncate, are
 * repeated on EINTR.
 */
#include "Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pkg::platform {

std::string lastErrorText()
{
    return std::strerror(errno);
}

std::uint32_t processId()
{
    return static_cast<std::uint32_t>(::getpid());
}

// Only absolute paths are taken from each source. A relative XDG_CACHE_HOME or HOME falls through
// to the next source, which ends with the home folder from the password database.
std::string userCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache";
    if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.cache";
    return {};
}

bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    std::size_t position = 0;
    // Each pass takes the prefix up to the next slash. The search starts one past the last slash,
    // so "/a/b" gives "/a" and then "/a/b", and "a/b" gives "a" and then "a/b".
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty())
            continue;
        // EEXIST is accepted for every prefix so that existing parents pass. A whole path that
        // exists as a file also gives EEXIST, which is why the final isDirectory check is needed.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(path);
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool renameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::FILE* createExclusive(const std::string& path)
{
    int descriptor;
    do {
        // O_EXCL with O_CREAT fails on any existing name, a symbolic link included. Mode 0600 is
        // still reduced by the umask.
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::fdopen(descriptor, "w+b");
    // When fdopen fails, nothing owns the descriptor, so it is closed here and the caller gets
    // null.
    if (!file)
        ::close(descriptor);
    return file;
}

bool truncateFile(std::FILE* file, std::uint64_t length)
{
    int result;
    do {
        result = ::ftruncate(::fileno(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool isSeekable(std::FILE* file)
{
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

} // namespace pkg::platform

namespace pkg::platform {

std::int64_t fileSize(std::FILE* file)
{
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace pkg::platform

namespace pkg::platform {

bool sameFile(const std::string& first, const std::string& second)
{
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return false;
    // Device and inode together identify a file, so paths reached through different links or hard
    // links compare equal.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace pkg::platform
