#pragma once
// File-descriptor tasks behind the file channels and logs. EINTR is retried here.

#include <cstddef>

#include "SysResult.h"

namespace kqfoundation::platform {

enum OpenFlags : int {
    kOpenRead = 0x01,
    kOpenWrite = 0x02,
    kOpenAppend = 0x04,
    kOpenTruncate = 0x08,
    kOpenCreate = 0x10,
    kOpenCreateNew = 0x20,
    kOpenNoCache = 0x100,
};

// Opens with mode bits 0777 (before the umask); the descriptor is close-on-exec.
SysResult<int> OpenFile(const char* path, int flags);
SysResult<std::size_t> ReadDescriptor(int descriptor, void* buffer, std::size_t size);
// Writes everything (short writes continue).
SysResult<std::size_t> WriteDescriptor(int descriptor, const void* buffer, std::size_t size);
SysStatus SyncDescriptor(int descriptor);
SysStatus CloseDescriptor(int descriptor);
SysResult<long long> SeekDescriptor(int descriptor, long long offset, int whence);
SysResult<long long> DescriptorSize(int descriptor);
SysStatus TruncateDescriptor(int descriptor, long long size);
// Drops cached pages of the file (the Linux counterpart of uncached I/O).
void DropCachedPages(int descriptor);

}
