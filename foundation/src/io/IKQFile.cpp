/*
 * Path-level file operations built on the POSIX wrappers and the platform layer. Each one converts
 * the IKQString path into a C string in a stack buffer of Posix::kMaxPath bytes and then makes the
 * system call. Failures mostly become PosixError exceptions carrying errno and the path.
 * IsDirectory and TryDelete instead report a missing path as false. Read() loads a whole file into
 * an IKQData, optionally after taking a shared lock, and ScopedDescriptor closes the file on every
 * exit.
 */
#include <kqfoundation/io/IKQFile.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/KQDataBuilder.h>
#include <kqfoundation/io/IKQFileChannel.h>
#include <kqfoundation/posix/Posix.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/IKQEncoding.h>

#include "../../platform/FileDescriptors.h"
#include "../../platform/Files.h"

namespace kqfoundation::io {

using posix::Posix;
using system::PosixError;

namespace {

constexpr unsigned kDirectoryMode = 0777;
// This equals INT32_MAX, so the int32_t casts of the file size for KQDataBuilder cannot overflow.
constexpr long long kLargestFile = 2LL * 1024 * 1024 * 1024 - 1;

// Closes the descriptor when the scope ends, including when Read() throws between opening the file
// and returning.
class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int descriptor) : m_descriptor(descriptor) { }
    ~ScopedDescriptor() { platform::CloseDescriptor(m_descriptor); }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// ENOTDIR counts as missing: when a component of the path is a plain file, nothing below it can
// exist.
bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

}

data::IKQString* const IKQFile::kSeparator = KQSTR("/");

bool IKQFile::Exists(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    return Posix::Exists(Posix::Makepath(path, buffer));
}

bool IKQFile::IsDirectory(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    platform::SysResult<platform::FileStatus> status = platform::StatPath(Posix::Makepath(path, buffer));
    if (!status.ok()) {
        // Only a missing path yields false. Any other stat error, such as a denied search
        // permission, throws.
        if (IsMissing(status.error))
            return false;
        PosixError::Throw(status.error, "stat('%@') failed", path);
    }
    return status.value.kind == platform::FileKind::kDirectory;
}

void IKQFile::Delete(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    Posix::Unlink(Posix::Makepath(path, buffer));
}

bool IKQFile::TryDelete(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    // A null path, or one that GetCString cannot fit into kMaxPath bytes, returns false instead of
    // going through Makepath.
    if (!path || !path->GetCString(buffer, Posix::kMaxPath, util::IKQEncoding::UTF8()))
        return false;
    return platform::RemoveFile(buffer).ok();
}

void IKQFile::MkDirs(data::IKQString* path)
{
    if (IsDirectory(path))
        return;
    char buffer[Posix::kMaxPath];
    Posix::Makepath(path, buffer);
    std::size_t length = std::strlen(buffer);
    // Strips trailing slashes but keeps a lone "/". For example, "a/b//" becomes "a/b".
    while (length > 1 && buffer[length - 1] == '/')
        buffer[--length] = '\0';
    // Each slash that ends a component is briefly replaced by a terminator, so every parent gets
    // created in turn. Starting at index 1 skips a leading root slash, and the check on buffer[i -
    // 1] skips repeated slashes. For "/x/y", index 2 yields "/x", which is created before the
    // slash is put back.
    for (std::size_t i = 1; i < length; ++i) {
        if (buffer[i] != '/' || buffer[i - 1] == '/')
            continue;
        buffer[i] = '\0';
        platform::SysStatus made = platform::MakeDirectory(buffer, kDirectoryMode);
        // EEXIST is accepted because an intermediate directory may already be there.
        if (!made.ok() && made.error != EEXIST)
            PosixError::Throw(made.error, "mkdir('%s') failed", buffer);
        buffer[i] = '/';
    }
    // The final component is created through Posix::Mkdir, which handles its own failures.
    Posix::Mkdir(buffer, static_cast<int>(kDirectoryMode));
}

void IKQFile::RmDir(data::IKQString* path, bool recursive)
{
    char buffer[Posix::kMaxPath];
    const char* text = Posix::Makepath(path, buffer);
    platform::SysStatus removed = platform::RemoveDirectory(text);
    // A directory that is already gone counts as removed.
    if (removed.ok() || removed.error == ENOENT)
        return;
    // POSIX allows rmdir to report a non-empty directory as either ENOTEMPTY or EEXIST, so both
    // lead to removing the whole tree.
    if (recursive && (removed.error == ENOTEMPTY || removed.error == EEXIST))
        removed = platform::RemoveTree(text);
    if (!removed.ok())
        PosixError::Throw(removed.error, "IKQFile::RmDir('%s') failed", text);
}

data::IKQList* IKQFile::ListChildren(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    const char* text = Posix::Makepath(path, buffer);
    std::unique_ptr<posix::FileTree> tree = Posix::Fts_open(text);
    posix::FileTree::Entry root;
    // The first entry from the tree walk is the root path itself, which decides whether it can be
    // listed.
    bool found = Posix::Fts_read(*tree, root);
    if (found && root.kind == posix::FileTree::EntryKind::kUnreadableDirectory)
        PosixError::Throw(root.error, "fts_read('%s') failed", text);
    // A path that yields no entry, or one that is not a directory, is reported as ENOTDIR.
    if (!found || root.kind != posix::FileTree::EntryKind::kDirectory)
        PosixError::Throw(ENOTDIR, "ListChildren: '%s' is not a directory", text);
    std::vector<std::string> names;
    try {
        names = Posix::Fts_children(*tree);
    } catch (const system::KQSysError& error) {
        // The folder belongs in the message: the call alone does not say which one.
        PosixError::Throw(error.ErrorCode(), "fts_children('%s') failed", text);
    }
    // The list is created with room for exactly the names collected.
    data::IKQMutableList* list = data::IKQMutableList::List(static_cast<int32_t>(names.size()));
    for (const std::string& name : names)
        list->Add(data::IKQString::UTF8String(name.data(), name.size()));
    return list;
}

bool IKQFile::IsLockHeld(data::IKQString* path)
{
    char buffer[Posix::kMaxPath];
    return platform::IsWholeFileLockHeld(Posix::Makepath(path, buffer));
}

data::IKQData* IKQFile::Read(data::IKQString* path, bool sharedLock)
{
    char buffer[Posix::kMaxPath];
    ScopedDescriptor file(Posix::Open(Posix::Makepath(path, buffer), IKQFileChannel::kRead, 0));
    if (sharedLock) {
        platform::SysStatus locked = platform::LockShared(file.Get());
        if (!locked.ok())
            PosixError::Throw(locked.call, locked.error);
    }
    // The size comes from fstat on the open descriptor. Anything above kLargestFile throws before
    // memory is reserved.
    long long size = Posix::Fstat(file.Get()).size;
    if (size > kLargestFile)
        base::IKQException::Throw("File '%@' too large (size=%lld)", path, size);
    impl::KQDataBuilder builder(static_cast<int32_t>(size));
    unsigned char* bytes = builder.Prepare(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // Loops on short reads. The loop stops early only when a read returns nothing before the stat
    // size is reached.
    while (done < static_cast<std::size_t>(size)) {
        std::size_t count = Posix::Read(file.Get(), bytes + done, static_cast<std::size_t>(size) - done);
        if (count == 0)
            break; // The file shrank meanwhile.
        done += count;
    }
    // Only the bytes actually read are committed, so a file that shrank yields a shorter IKQData.
    builder.Commit(done);
    return builder.ToData(static_cast<int32_t>(done));
}

void IKQFile::Copy(data::IKQString* source, data::IKQString* destination)
{
    char sourceBuffer[Posix::kMaxPath];
    char destinationBuffer[Posix::kMaxPath];
    const char* from = Posix::Makepath(source, sourceBuffer);
    const char* to = Posix::Makepath(destination, destinationBuffer);
    platform::SysResult<platform::FileStatus> status = platform::StatPath(from);
    // A failed stat is not reported here; CopyFile then reports the error. Directories are
    // rejected before anything is copied.
    if (status.ok() && status.value.kind == platform::FileKind::kDirectory)
        base::KQIllegalArgument::Throw("IKQFile::Copy() called on folder: %s", from);
    platform::SysStatus copied = platform::CopyFile(from, to);
    if (!copied.ok())
        PosixError::Throw(copied.error, "copyfile('%s', '%s') failed", from, to);
}

}
