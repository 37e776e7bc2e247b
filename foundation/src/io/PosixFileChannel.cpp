/*
 * A file channel over a POSIX descriptor. Create() opens the path, and Open() also autoreleases
 * the result. Each system call goes through the platform layer, and a failed call throws a
 * PosixError. With kNoCache in the mode, cached pages are dropped after reads, on Flush, on Close
 * and in the destructor. Close() sets the descriptor to -1 first, so later Close calls and the
 * destructor do nothing.
 */
#include <kqfoundation/io/IKQFileChannel.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/system/PosixError.h>

#include "../../platform/FileDescriptors.h"
#include "../../platform/Files.h"

namespace kqfoundation::io {

namespace {

// Unwraps a platform result, throwing a PosixError with the failed call's name and errno.
template<class Result> auto ValueOrThrow(Result result)
{
    if (!result.ok())
        system::PosixError::Throw(result.call, result.error);
    return result.value;
}

void ThrowIfFailed(platform::SysStatus status)
{
    if (!status.ok())
        system::PosixError::Throw(status.call, status.error);
}

}

IKQFileChannel* IKQFileChannel::Create(data::IKQString* path, int mode)
{
    base::KQAssert::CheckNotNull(path);
    int descriptor = ValueOrThrow(platform::OpenFile(path->UTF8String(), mode));
    // kNoCache is the only mode bit the channel keeps; the rest go to OpenFile.
    return new PosixFileChannel(descriptor, (mode & kNoCache) != 0);
}

IKQFileChannel* IKQFileChannel::Open(data::IKQString* path, int mode)
{
    return KQAutoRelease(Create(path, mode));
}

PosixFileChannel::PosixFileChannel(int descriptor, bool noCache)
    : m_descriptor(descriptor)
    , m_noCache(noCache)
{
}

PosixFileChannel::~PosixFileChannel()
{
    // A descriptor of -1 means Close() already ran. The close result is not checked here, unlike
    // in Close().
    if (m_descriptor >= 0) {
        if (m_noCache)
            platform::DropCachedPages(m_descriptor);
        platform::CloseDescriptor(m_descriptor);
    }
}

std::size_t PosixFileChannel::Read(void* buffer, std::size_t size)
{
    // The descriptor's read result may be shorter than `size`. It is 0 at end of file.
    std::size_t count = ValueOrThrow(platform::ReadDescriptor(m_descriptor, buffer, size));
    // Uncached: what was read leaves the cache at once. Written pages are
    // dirty until they reach the disk and go at Flush and Close instead.
    if (m_noCache)
        platform::DropCachedPagesBehind(m_descriptor, count);
    return count;
}

std::size_t PosixFileChannel::Write(const void* buffer, std::size_t size)
{
    return ValueOrThrow(platform::WriteDescriptor(m_descriptor, buffer, size));
}

void PosixFileChannel::Flush()
{
    ThrowIfFailed(platform::SyncDescriptor(m_descriptor));
    if (m_noCache)
        platform::DropCachedPages(m_descriptor);
}

void PosixFileChannel::Close()
{
    if (m_descriptor < 0)
        return;
    int descriptor = m_descriptor;
    // The field is cleared before closing, so a close that throws still leaves the channel closed.
    m_descriptor = -1;
    if (m_noCache)
        platform::DropCachedPages(descriptor);
    ThrowIfFailed(platform::CloseDescriptor(descriptor));
}

long long PosixFileChannel::Position() const
{
    // The current position is found by seeking 0 bytes from kCurrent.
    return ValueOrThrow(platform::SeekDescriptor(m_descriptor, 0, kCurrent));
}

long long PosixFileChannel::Position(long long offset, Offset whence)
{
    return ValueOrThrow(platform::SeekDescriptor(m_descriptor, offset, whence));
}

long long PosixFileChannel::Size() const
{
    return ValueOrThrow(platform::DescriptorSize(m_descriptor));
}

void PosixFileChannel::Truncate(long long size)
{
    ThrowIfFailed(platform::TruncateDescriptor(m_descriptor, size));
}

}
