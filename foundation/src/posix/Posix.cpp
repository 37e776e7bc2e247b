/*
 * Wraps the platform layer's system calls for callers that expect exceptions: each failed result
 * becomes a PosixError carrying the error code and either the failing call's name or a formatted
 * message with the arguments. Platform file-status and tree-walk types are translated into the
 * public FileStatus and FileTree types. Times convert between doubles and whole-second/fraction
 * pairs. A FileTree owns a platform walk that only Fts_open opens, so Fts_read and Fts_children
 * work on a tree obtained from it.
 */
#include <kqfoundation/posix/Posix.h>

#include <cerrno>
#include <cmath>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/IKQEncoding.h>

#include "../../platform/Environment.h"
#include "../../platform/FileDescriptors.h"
#include "../../platform/Files.h"
#include "../../platform/Processes.h"

namespace kqfoundation::posix {

using system::PosixError;

namespace {

// Accepts any result type exposing ok(), call, error and value; on failure it throws with the
// platform's call name and error code, otherwise it hands back the value.
template<class Result> auto ValueOrThrow(Result result)
{
    if (!result.ok())
        PosixError::Throw(result.call, result.error);
    return result.value;
}

void ThrowIfFailed(platform::SysStatus status)
{
    if (!status.ok())
        PosixError::Throw(status.call, status.error);
}

// Copies each field one to one; the modification time's separate seconds and nanoseconds become a
// single KQTimeSpec.
FileStatus Convert(const platform::FileStatus& from)
{
    FileStatus status;
    switch (from.kind) {
    case platform::FileKind::kRegular:
        status.kind = FileStatus::kRegular;
        break;
    case platform::FileKind::kDirectory:
        status.kind = FileStatus::kDirectory;
        break;
    case platform::FileKind::kSymbolicLink:
        status.kind = FileStatus::kSymbolicLink;
        break;
    case platform::FileKind::kOther:
        status.kind = FileStatus::kOther;
        break;
    }
    status.size = from.size;
    status.mode = from.mode;
    status.modified = KQTimeSpec { from.modifiedSeconds, from.modifiedNanoseconds };
    status.owner = from.owner;
    status.group = from.group;
    status.device = from.device;
    status.inode = from.inode;
    status.links = from.links;
    return status;
}

// An explicit switch rather than a cast, so the two enums need not share numbering; the trailing
// return maps any value outside the listed cases to kOther.
FileTree::EntryKind Convert(platform::FileTreeWalk::EntryKind kind)
{
    using From = platform::FileTreeWalk::EntryKind;
    using To = FileTree::EntryKind;
    switch (kind) {
    case From::kDirectory:
        return To::kDirectory;
    case From::kDirectoryPostorder:
        return To::kDirectoryPostorder;
    case From::kFile:
        return To::kFile;
    case From::kSymbolicLink:
        return To::kSymbolicLink;
    case From::kUnreadableDirectory:
        return To::kUnreadableDirectory;
    case From::kNoStatus:
        return To::kNoStatus;
    case From::kError:
        return To::kError;
    case From::kOther:
        return To::kOther;
    }
    return To::kOther;
}

// Whole seconds and a non-negative remainder in `unit` parts of a second.
template<class Time> Time Split(double seconds, double unit)
{
    // NaN and infinities are treated as zero seconds rather than being converted to integers.
    if (!std::isfinite(seconds))
        seconds = 0;
    // Flooring, not truncating, keeps the remainder non-negative: -1.25 seconds with unit 1e6
    // gives whole -2 and fraction 750000.
    double whole = std::floor(seconds);
    auto fraction = static_cast<int64_t>((seconds - whole) * unit);
    // Rounding can make the product reach a full unit: -1e-20 floors to -1, and 1 - 1e-20 rounds
    // to 1.0, giving 1e6, which is clamped to 999999.
    if (fraction >= static_cast<int64_t>(unit))
        fraction = static_cast<int64_t>(unit) - 1;
    return Time { static_cast<int64_t>(whole), fraction };
}

// Fcntl casts the public command straight to the platform enum, so the two sets of values must
// stay equal.
static_assert(int(platform::DescriptorCommand::kGetDescriptorFlags) == Posix::kGetDescriptorFlags);
static_assert(int(platform::DescriptorCommand::kSetDescriptorFlags) == Posix::kSetDescriptorFlags);
static_assert(int(platform::DescriptorCommand::kGetStatusFlags) == Posix::kGetStatusFlags);
static_assert(int(platform::DescriptorCommand::kSetStatusFlags) == Posix::kSetStatusFlags);

}

FileTree::FileTree()
    : m_walk(std::make_unique<platform::FileTreeWalk>())
{
}

FileTree::~FileTree() = default;

// The mode is passed on as unsigned; the message names the path and flags but not the mode.
int Posix::Open(const char* path, int flags, int mode)
{
    platform::SysResult<int> opened = platform::OpenPath(path, flags, static_cast<unsigned>(mode));
    if (!opened.ok())
        PosixError::Throw(opened.error, "open('%s', %d) failed", path, flags);
    return opened.value;
}

std::size_t Posix::Read(int descriptor, void* buffer, std::size_t size)
{
    return ValueOrThrow(platform::ReadDescriptor(descriptor, buffer, size));
}

std::size_t Posix::Write(int descriptor, const void* buffer, std::size_t size)
{
    return ValueOrThrow(platform::WriteDescriptor(descriptor, buffer, size));
}

long long Posix::Lseek(int descriptor, long long offset, int whence)
{
    return ValueOrThrow(platform::SeekDescriptor(descriptor, offset, whence));
}

void Posix::Ftruncate(int descriptor, long long size)
{
    ThrowIfFailed(platform::TruncateDescriptor(descriptor, size));
}

int Posix::Fork()
{
    return ValueOrThrow(platform::ForkProcess());
}

data::IKQString* Posix::Getcwd()
{
    std::string directory = ValueOrThrow(platform::WorkingDirectory());
    return data::IKQString::UTF8String(directory.data(), directory.size());
}

KQTimeVal Posix::Gettimeofday()
{
    platform::WallTime now = ValueOrThrow(platform::TimeOfDay());
    return KQTimeVal { now.seconds, now.microseconds };
}

FileStatus Posix::Stat(const char* path)
{
    platform::SysResult<platform::FileStatus> status = platform::StatPath(path);
    if (!status.ok())
        PosixError::Throw(status.error, "stat('%s') failed", path);
    return Convert(status.value);
}

// Only a missing entry or a non-directory path component counts as absent; any other stat failure,
// such as a denied permission, throws instead of answering false.
bool Posix::Exists(const char* path)
{
    platform::SysResult<platform::FileStatus> status = platform::StatPath(path);
    if (status.ok())
        return true;
    if (status.error == ENOENT || status.error == ENOTDIR)
        return false;
    PosixError::Throw(status.error, "stat('%s') failed", path);
}

FileStatus Posix::Fstat(int descriptor)
{
    platform::SysResult<platform::FileStatus> status = platform::StatDescriptor(descriptor);
    if (!status.ok())
        PosixError::Throw(status.error, "fstat('%d') failed", descriptor);
    return Convert(status.value);
}

void Posix::Unlink(const char* path)
{
    platform::SysStatus status = platform::RemoveFile(path);
    if (!status.ok())
        PosixError::Throw(status.error, "unlink('%s') failed", path);
}

void Posix::Mkdir(const char* path, int mode)
{
    platform::SysStatus status = platform::MakeDirectory(path, static_cast<unsigned>(mode));
    if (!status.ok())
        PosixError::Throw(status.error, "mkdir('%s', %d) failed", path, mode);
}

void Posix::Chdir(const char* path)
{
    platform::SysStatus status = platform::ChangeDirectory(path);
    if (!status.ok())
        PosixError::Throw(status.error, "chdir('%s') failed", path);
}

int Posix::Dup(int descriptor)
{
    platform::SysResult<int> copy = platform::DuplicateDescriptor(descriptor);
    if (!copy.ok())
        PosixError::Throw(copy.error, "dup(%d) failed", descriptor);
    return copy.value;
}

void Posix::Setenv(const char* name, const char* value, bool overwrite)
{
    platform::SysStatus status = platform::SetVariable(name, value, overwrite);
    if (!status.ok())
        PosixError::Throw(status.error, "setenv('%s', '%s') failed", name, value);
}

int Posix::Fcntl(int descriptor, FcntlCommand command, int argument)
{
    // This cast is valid only because of the static_asserts above.
    auto platformCommand = static_cast<platform::DescriptorCommand>(command);
    platform::SysResult<int> result = platform::ControlDescriptor(descriptor, platformCommand, argument);
    if (!result.ok())
        PosixError::Throw(result.error, "fcntl(%d, %d, %d) failed", descriptor,
            platform::DescriptorCommandNumber(platformCommand), argument);
    return result.value;
}

int Posix::CloseOnExecFlag()
{
    return platform::CloseOnExecFlag();
}

int Posix::NonBlockingFlag()
{
    return platform::NonBlockingFlag();
}

void Posix::FSync(int descriptor)
{
    platform::SysStatus status = platform::SyncDescriptor(descriptor);
    if (!status.ok())
        PosixError::Throw(status.error, "fsync(%d) failed", descriptor);
}

std::unique_ptr<FileTree> Posix::Fts_open(const char* path)
{
    // If opening fails, the throw frees the tree through the unique_ptr.
    std::unique_ptr<FileTree> tree(new FileTree());
    platform::SysStatus status = tree->m_walk->Open(path);
    if (!status.ok())
        PosixError::Throw(status.error, "fts_open('%s') failed", path);
    return tree;
}

// Returns false at the end of the walk and then leaves the entry untouched; name and path are
// moved out of the platform entry rather than copied.
bool Posix::Fts_read(FileTree& tree, FileTree::Entry& entry)
{
    platform::FileTreeWalk::Entry found;
    if (!ValueOrThrow(tree.m_walk->Read(found)))
        return false;
    entry.kind = Convert(found.kind);
    entry.name = std::move(found.name);
    entry.path = std::move(found.path);
    entry.level = found.level;
    entry.error = found.error;
    return true;
}

std::vector<std::string> Posix::Fts_children(FileTree& tree)
{
    // Lists the names of the children of the tree's current entry and throws if the walk cannot
    // read them.
    return ValueOrThrow(tree.m_walk->ChildNames());
}

// A null path fails the assertion. Any failure of GetCString to fit the UTF-8 text into kMaxPath
// bytes is reported as ENAMETOOLONG. The caller's buffer is returned so it can be passed straight
// to calls such as Open or Stat.
const char* Posix::Makepath(data::IKQString* path, char (&buffer)[kMaxPath])
{
    base::KQAssert::CheckNotNull(path);
    if (!path->GetCString(buffer, kMaxPath, util::IKQEncoding::UTF8()))
        PosixError::Throw(ENAMETOOLONG, "path too long: '%@'", path);
    return buffer;
}

double Posix::TimeVal(const KQTimeVal& time)
{
    // For example, {2, 500000} gives 2.5.
    return static_cast<double>(time.seconds) + static_cast<double>(time.microseconds) / 1e6;
}

KQTimeVal Posix::TimeVal(double seconds)
{
    // Microseconds: 2.5 gives {2, 500000}.
    return Split<KQTimeVal>(seconds, 1e6);
}

KQTimeSpec Posix::TimeSpec(double seconds)
{
    // Nanoseconds: 2.5 gives {2, 500000000}.
    return Split<KQTimeSpec>(seconds, 1e9);
}

}
