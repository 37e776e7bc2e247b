/*
 * Keeps extraction inside one folder. Each path step is opened relative to an open descriptor of
 * its parent with O_NOFOLLOW and O_DIRECTORY, and missing steps are made with mkdirat under that
 * same parent. Folder descriptors live in Handles shared through shared_ptr and are cached by
 * relative path, so files in one folder reuse its descriptor. An OutputFile holds its folder's
 * Handle so that it can still unlink its leaf after the cache lets go. Files are always opened
 * with O_EXCL, so an existing name is unlinked and created again rather than opened.
 */
#include "TargetFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/ExtractException.h"
#include "pkg/PackageException.h"
#include "Platform.h"

namespace pkg::platform {

namespace {

// Folder descriptors kept open at most; beyond, the cache starts afresh.
constexpr std::size_t kMaxCachedFolders = 256;

// openat can fail with EINTR when a signal arrives, so it is repeated until it ends any other way.
// errno is left for the caller's check.
int retryOpenAt(int folder, const char* name, int flags, mode_t mode = 0)
{
    int descriptor;
    do {
        descriptor = ::openat(folder, name, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Joins the first `count` steps with slashes: ["a","b","c"] with count 2 gives "a/b". The result
// is both the cache key and the path shown in errors.
std::string joined(const std::vector<std::string>& steps, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            path += '/';
        path += steps[i];
    }
    return path;
}

} // namespace

// An open folder descriptor, closed with its last owner.
class TargetFolder::Handle {
public:
    explicit Handle(int descriptor) : m_descriptor(descriptor) {}
    ~Handle() { ::close(m_descriptor); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

TargetFolder::TargetFolder(const std::string& path) : m_path(path)
{
    // The root is made and opened through ordinary paths, without O_NOFOLLOW. Link checks apply
    // only to the steps below it.
    if (!platform::isDirectory(path) && !platform::makeFolders(path))
        throwPackageIOError(kPkgErrOpeningFile, path + ": " + lastErrorText());
    const int root = retryOpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        throwPackageIOError(kPkgErrOpeningFile, path + ": " + lastErrorText());
    m_root = std::make_shared<const Handle>(root);
}

TargetFolder::~TargetFolder() = default;

std::string TargetFolder::inTarget(const std::string& relativePath) const
{
    return m_path + "/" + relativePath;
}

// Opens `step` under `parent` as a folder. When it is missing and `create` is set, the step is
// made and then opened again. EEXIST from mkdirat means someone made it in between, which is
// accepted because the second open checks what is there. Only folders made by this call are
// recorded, so taking back what was made never removes a folder that existed before.
int TargetFolder::openStep(int parent, const std::string& step, const std::string& shownPath, bool create)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = retryOpenAt(parent, step.c_str(), flags);
    if (descriptor < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, step.c_str(), 0755) == 0) {
            if (m_made)
                m_made->push_back(shownPath);
        } else if (errno != EEXIST) {
            throwPackageIOError(kPkgErrWritingFile, inTarget(shownPath) + ": " + lastErrorText());
        }
        descriptor = retryOpenAt(parent, step.c_str(), flags);
    }
    if (descriptor < 0) {
        // With O_NOFOLLOW and O_DIRECTORY, a link gives ELOOP and a file gives ENOTDIR. Both are
        // reported as an unsafe target rather than as an I/O error.
        if (errno == ELOOP || errno == ENOTDIR)
            throw ExtractException(ExtractError::UnsafeTarget, shownPath,
                                   "a symbolic link or file stands where a folder is needed");
        throwPackageIOError(kPkgErrWritingFile, inTarget(shownPath) + ": " + lastErrorText());
    }
    return descriptor;
}

// Resolves the parent first by recursion, so "a/b/c" opens "a", "a/b" and "a/b/c", each relative
// to the previous one and each cached.
std::shared_ptr<const TargetFolder::Handle> TargetFolder::folderFor(const std::vector<std::string>& steps,
                                                                  std::size_t count)
{
    if (count == 0)
        return m_root;
    std::string key = joined(steps, count);
    if (auto found = m_folders.find(key); found != m_folders.end())
        return found->second;
    std::shared_ptr<const Handle> parent = folderFor(steps, count - 1);
    auto folder = std::make_shared<const Handle>(openStep(parent->get(), steps[count - 1], key, true));
    // At 256 entries the whole cache is cleared, not trimmed. Handles still held by callers or
    // OutputFiles stay open through their shared_ptr, and dropped folders are opened again on
    // their next use.
    if (m_folders.size() >= kMaxCachedFolders)
        m_folders.clear();
    m_folders.emplace(std::move(key), folder);
    return folder;
}

// Walks without creating or caching anything. It returns null at the first step that cannot be
// opened as a folder, whether missing, a link or a file. Each new Handle replaces the previous
// one, which closes when released.
std::shared_ptr<const TargetFolder::Handle> TargetFolder::openExisting(const std::vector<std::string>& steps,
                                                                     std::size_t count) noexcept
{
    std::shared_ptr<const Handle> folder = m_root;
    for (std::size_t i = 0; i < count && folder; ++i) {
        const int descriptor =
            retryOpenAt(folder->get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder = descriptor < 0 ? nullptr : std::make_shared<const Handle>(descriptor);
    }
    return folder;
}

void TargetFolder::removeFile(const std::vector<std::string>& steps) noexcept
{
    if (steps.empty())
        return;
    // unlinkat with flags 0 leaves a folder of that name alone, and it removes a symbolic link
    // itself rather than its target.
    if (std::shared_ptr<const Handle> folder = openExisting(steps, steps.size() - 1))
        ::unlinkat(folder->get(), steps.back().c_str(), 0);
}

void TargetFolder::removeFolder(const std::string& relativePath) noexcept
{
    std::vector<std::string> steps;
    std::size_t position = 0;
    while (position <= relativePath.size()) {
        const std::size_t slash = relativePath.find('/', position);
        // A length of npos takes the rest of the string, so "a/b" splits into ["a","b"].
        steps.push_back(relativePath.substr(position, slash == std::string::npos ? slash : slash - position));
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    // Only the parents are opened. AT_REMOVEDIR then succeeds only when the last step is an empty
    // folder.
    if (std::shared_ptr<const Handle> folder = openExisting(steps, steps.size() - 1))
        ::unlinkat(folder->get(), steps.back().c_str(), AT_REMOVEDIR);
}

void TargetFolder::makeFolders(const std::vector<std::string>& steps)
{
    // With the full count, every missing step is made and left in the cache.
    folderFor(steps, steps.size());
}

TargetFolder::OutputFile TargetFolder::createFile(const std::vector<std::string>& steps, unsigned mode)
{
    if (steps.empty())
        throwPackageError(kPkgErrBadArgument, "no file name");
    std::shared_ptr<const Handle> folder = folderFor(steps, steps.size() - 1);
    const std::string& leaf = steps.back();
    const std::string shown = joined(steps, steps.size());
    // O_EXCL fails on any existing name, links included, so this open never writes through
    // something already there.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = retryOpenAt(folder->get(), leaf.c_str(), flags, static_cast<mode_t>(mode));
    if (descriptor < 0 && errno == EEXIST) {
        // Replace what is there instead of writing into it: it may be a link.
        if (::unlinkat(folder->get(), leaf.c_str(), 0) != 0) {
            // On Linux, unlink on a folder fails with EISDIR, which is reported as a name conflict
            // rather than an I/O error.
            if (errno == EISDIR)
                throw ExtractException(ExtractError::PathConflict, shown, "a folder of that name exists");
            throwPackageIOError(kPkgErrWritingFile, inTarget(shown) + ": " + lastErrorText());
        }
        // Still O_EXCL: if the name was created again after the unlink, this open fails and throws
        // rather than writing into it.
        descriptor = retryOpenAt(folder->get(), leaf.c_str(), flags, static_cast<mode_t>(mode));
    }
    if (descriptor < 0)
        throwPackageIOError(kPkgErrWritingFile, inTarget(shown) + ": " + lastErrorText());
    // The OutputFile gets its own share of the folder handle so that discard() can unlink the leaf
    // after the cache drops it.
    return OutputFile(descriptor, std::move(folder), leaf, inTarget(shown));
}

std::optional<TargetFolder::OutputFile> TargetFolder::createNewFile(const std::vector<std::string>& steps,
                                                                    unsigned mode)
{
    if (steps.empty())
        throwPackageError(kPkgErrBadArgument, "no file name");
    std::shared_ptr<const Handle> folder = folderFor(steps, steps.size() - 1);
    const std::string& leaf = steps.back();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int descriptor = retryOpenAt(folder->get(), leaf.c_str(), flags, static_cast<mode_t>(mode));
    // An existing name is left untouched; the caller decides whether to call createFile instead.
    if (descriptor < 0 && errno == EEXIST)
        return std::nullopt;
    const std::string shown = inTarget(joined(steps, steps.size()));
    if (descriptor < 0)
        throwPackageIOError(kPkgErrWritingFile, shown + ": " + lastErrorText());
    return OutputFile(descriptor, std::move(folder), leaf, shown);
}

TargetFolder::OutputFile::OutputFile(int descriptor, std::shared_ptr<const Handle> folder, std::string leaf,
                                     std::string shownName)
    : m_descriptor(descriptor),
      m_folder(std::move(folder)),
      m_leaf(std::move(leaf)),
      m_shownName(std::move(shownName))
{
}

TargetFolder::OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_descriptor(other.m_descriptor),
      m_folder(std::move(other.m_folder)),
      m_leaf(std::move(other.m_leaf)),
      m_shownName(std::move(other.m_shownName))
{
    // With -1 here, the moved-from object's destructor does not close the descriptor now owned
    // elsewhere. Its m_folder is already empty, so its discard() unlinks nothing.
    other.m_descriptor = -1;
}

TargetFolder::OutputFile::~OutputFile()
{
    // Failures here are not reported; close() is the call that reports them.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void TargetFolder::OutputFile::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and EINTR
    // is retried.
    while (size > 0) {
        ssize_t written = ::write(m_descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwPackageIOError(kPkgErrWritingFile, m_shownName + ": " + lastErrorText());
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void TargetFolder::OutputFile::setModificationTime(std::time_t when)
{
    timespec times[2];
    // The access and modification times are both set to `when`, with zero nanoseconds.
    times[0].tv_sec = when;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // A time the file system cannot take is no reason to fail the extraction.
    ::futimens(m_descriptor, times);
}

void TargetFolder::OutputFile::close()
{
    int descriptor = m_descriptor;
    // The descriptor is cleared before closing, so a throw cannot lead the destructor to close it
    // a second time. EINTR is not treated as a failure.
    m_descriptor = -1;
    if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR)
        throwPackageIOError(kPkgErrWritingFile, m_shownName + ": " + lastErrorText());
}

void TargetFolder::OutputFile::discard() noexcept
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    // The unlink goes through the held folder descriptor rather than a path. Resetting the folder
    // afterwards makes a second discard() unlink nothing.
    if (m_folder)
        ::unlinkat(m_folder->get(), m_leaf.c_str(), 0);
    m_folder.reset();
}

} // namespace pkg::platform
