/*
 * Thin wrappers over descriptor calls: open, read, write, sync, close, seek, size, truncate and
 * page-cache advice. read, write and ftruncate retry when interrupted by EINTR. Each failing call
 * returns errno with the name of the call.
 */
#include "../FileDescriptors.h"
#include "../Files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kqfoundation::platform {

SysResult<int> OpenFile(const char* path, int flags)
{
    // New files are created with mode 0777, less the process umask.
    return OpenPath(path, flags, 0777);
}

SysResult<std::size_t> ReadDescriptor(int descriptor, void* buffer, std::size_t size)
{
    ssize_t count;
    // A single read: it may return fewer bytes than asked, and 0 at end of file.
    do
        count = read(descriptor, buffer, size);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return SysResult<std::size_t>::Fail(errno, "read");
    return SysResult<std::size_t>::Ok(static_cast<std::size_t>(count));
}

SysResult<std::size_t> WriteDescriptor(int descriptor, const void* buffer, std::size_t size)
{
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // Loops over short writes: for size 10, a first write of 6 and a second of 4 return 10.
    while (done < size) {
        ssize_t count = write(descriptor, bytes + done, size - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return SysResult<std::size_t>::Fail(errno, "write");
        }
        done += static_cast<std::size_t>(count);
    }
    return SysResult<std::size_t>::Ok(done);
}

SysStatus SyncDescriptor(int descriptor)
{
    if (fsync(descriptor) != 0 && errno != EINVAL) // EINVAL: pipes and terminals cannot sync.
        return SysStatus::Fail(errno, "fsync");
    return SysStatus::Ok();
}

SysStatus CloseDescriptor(int descriptor)
{
    // Linux closes the descriptor even when close reports EINTR: never retry.
    if (close(descriptor) != 0 && errno != EINTR)
        return SysStatus::Fail(errno, "close");
    return SysStatus::Ok();
}

SysResult<long long> SeekDescriptor(int descriptor, long long offset, int whence)
{
    // whence 1 and 2 select SEEK_CUR and SEEK_END; 0 and any other value select SEEK_SET.
    int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t position = lseek(descriptor, static_cast<off_t>(offset), origin);
    if (position < 0)
        return SysResult<long long>::Fail(errno, "lseek");
    return SysResult<long long>::Ok(position);
}

SysResult<long long> DescriptorSize(int descriptor)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0)
        return SysResult<long long>::Fail(errno, "fstat");
    return SysResult<long long>::Ok(info.st_size);
}

SysStatus TruncateDescriptor(int descriptor, long long size)
{
    int result;
    do
        result = ftruncate(descriptor, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return SysStatus::Fail(errno, "ftruncate");
    return SysStatus::Ok();
}

void DropCachedPages(int descriptor)
{
    // Offset 0 with length 0 covers the whole file; the advice's result is ignored.
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
}

}
