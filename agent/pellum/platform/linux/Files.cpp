/*
 * Finds desktop entry files by a depth-first walk that follows symbolic links, and reads small
 * regular files without blocking on special ones. Walk keeps a stack of the (device, inode) pairs
 * of the folders on its current path. A link back to an ancestor is therefore cut off, while a
 * folder reached by two separate links is walked each time.
 */
#include "../Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace ostrel::pellum::platform {

namespace {

// Closes a descriptor or directory stream when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Like Descriptor, for a directory stream; Get is null when opendir failed.
class Directory {
public:
    explicit Directory(const std::string& path)
        : m_dir(::opendir(path.c_str()))
    {
    }
    ~Directory()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* Get() const { return m_dir; }

private:
    DIR* m_dir;
};

using FolderId = std::pair<dev_t, ino_t>;

bool EndsWith(const std::string& name, const std::string& suffix)
{
    // The name must be strictly longer than the suffix, so a file named just ".desktop" is not an
    // entry.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Walk(const std::string& folder, const std::string& relative, std::vector<FolderId>& walking,
    std::vector<std::string>& files)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    FolderId id { info.st_dev, info.st_ino };
    if (std::find(walking.begin(), walking.end(), id) != walking.end())
        return; // A link back to a folder being walked: a loop.
    Directory directory(folder);
    if (!directory.Get())
        return;
    // The folder is pushed only once it has opened, which matches the pop at the end; a folder
    // that cannot be listed is left out.
    walking.push_back(id);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory.Get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        std::string below = relative.empty() ? name : relative + "/" + name;
        struct stat target;
        // stat follows links, so a dangling link is skipped and a link to a folder is entered.
        if (::stat(path.c_str(), &target) != 0)
            continue;
        if (S_ISDIR(target.st_mode))
            Walk(path, below, walking, files);
        else if (S_ISREG(target.st_mode) && EndsWith(name, ".desktop"))
            files.push_back(below);
    }
    walking.pop_back();
}

}

std::vector<std::string> ListEntryFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::vector<FolderId> walking;
    Walk(folder, std::string(), walking, files);
    // The per-folder sort is not enough. It puts folder "a" before "a.desktop", so "a/x.desktop"
    // is listed first, but in byte order '.' (0x2E) comes before '/' (0x2F), so "a.desktop" must
    // come first.
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& text)
{
    // Not blocking: a FIFO put in place of the file after it was listed
    // must not hold the reader.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0)
        return false;
    struct stat info;
    // The check runs on the opened descriptor, so the type and size are those of what was actually
    // opened, not of the path when it was listed.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit)
        return false;
    text.clear();
    char block[65536];
    while (true) {
        ssize_t got = ::read(file.Get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // This is the end of the file; a zero-byte file gives true with empty text.
        if (got == 0)
            return true;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(got) > limit)
            return false;
        text.append(block, static_cast<std::size_t>(got));
    }
}

}
