/*
 * Maps errno values to text, reads errno, captures and symbolizes the call stack with backtrace,
 * reads the local time and allocates page-aligned memory.
 */
#include "../Diagnostics.h"

#include <errno.h>
#include <execinfo.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace kqfoundation::platform {

const char* ErrorText(int error)
{
    // strerrordesc_np reads a static table: thread-safe and no buffer to own.
    if (error <= 0)
        return "N/A";
    const char* text = strerrordesc_np(error);
    return text ? text : "N/A";
}

int LastError()
{
    return errno;
}

int CaptureFrames(void** frames, int max)
{
    return max > 0 ? backtrace(frames, max) : 0;
}

void SymbolizeFrames(void* const* frames, int count, void (*line)(const char*, void*), void* context)
{
    if (count <= 0)
        return;
    // backtrace_symbols returns one malloc'd block, released by the single free below; when it
    // fails, each frame is reported as "?", so the callback still gets `count` lines.
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i)
        line(symbols ? symbols[i] : "?", context);
    free(symbols);
}

LocalTime CurrentLocalTime()
{
    time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    return LocalTime { parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec };
}

void* PageAlignedAllocate(std::size_t size)
{
    void* memory = nullptr;
    long page = sysconf(_SC_PAGESIZE);
    // A failed sysconf falls back to 4096, and a size of 0 is raised to 1 so that a real block
    // comes back.
    if (posix_memalign(&memory, page > 0 ? static_cast<std::size_t>(page) : 4096, size ? size : 1) != 0)
        return nullptr;
    return memory;
}

}
