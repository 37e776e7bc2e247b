/*
 * Implements the durable-file helpers on Linux with raw POSIX calls. A small descriptor owner
 * closes every opened file, and Fail turns errno into the foundation's POSIX exception. SyncTree
 * walks a tree depth-first and syncs each entry's children before the entry itself.
 * WriteFileAtomically chains an exclusive temporary file, fsync, rename and SyncDirectory, so that
 * both the content and the rename reach the disk.
 */
#include <DurableFiles.h>

#include <kqfoundation/system/PosixError.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>

namespace talvo_kta::platform {

namespace {

// Owns one file descriptor and closes it on destruction. A negative value, as a failed open
// returns, is never closed. Copying is forbidden so the descriptor is closed exactly once.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
[[noreturn]] void Fail(const char* what, const std::string& path)
{
    kqfoundation::system::PosixError::Throw(errno, "%s('%s') failed", what, path.c_str());
}

void SyncDescriptor(int fd, const std::string& path)
{
    // fsync fails with EINVAL on files that do not support syncing; that case counts as success
    // rather than failure.
    if (::fsync(fd) != 0 && errno != EINVAL)
        Fail("fsync", path);
}

void SyncTreeAt(const std::string& path)
{
    // With O_NOFOLLOW, opening a symbolic link fails with ELOOP. Links are therefore neither
    // synced nor followed out of the tree.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            return;  // a link: nothing of ours to sync
        Fail("open", path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        Fail("fstat", path);
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            Fail("opendir", path);
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            SyncTreeAt(path + "/" + name);
        }
    }
    // Runs after the loop, so a folder is synced only after all of its entries have been synced.
    SyncDescriptor(fd.get(), path);
}

}

void SyncTree(const std::string& path)
{
    SyncTreeAt(path);
}

void SyncDirectory(const std::string& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        Fail("open", path);
    SyncDescriptor(fd.get(), path);
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE checks for the target and renames in one step, so nothing can create `to`
    // between a check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    kqfoundation::system::PosixError::Throw(errno, "renameat2('%s', '%s') failed", from.c_str(), to.c_str());
}

void WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    const auto slash = path.rfind('/');
    // The folder to sync after the rename: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::random_device entropy;
    // A random number followed by the process id. O_EXCL below makes a clash fail rather than
    // reuse an existing file.
    const std::string temporary = path + ".tmp-" + std::to_string(entropy()) + std::to_string(::getpid());
    {
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            Fail("open", temporary);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                // errno is saved before unlink, which may change it, so the exception reports the
                // write error.
                const int error = errno;
                ::unlink(temporary.c_str());
                errno = error;
                Fail("write", temporary);
            }
            done += static_cast<std::size_t>(written);
        }
        if (::fsync(fd.get()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            errno = error;
            Fail("fsync", temporary);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        kqfoundation::system::PosixError::Throw(errno, "rename('%s', '%s') failed", temporary.c_str(), path.c_str());
    }
    // Syncing the folder makes the rename itself durable, not just the file's data.
    SyncDirectory(folder);
}

}
