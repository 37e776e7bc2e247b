#pragma once
// Error texts, stack capture and symbols, local time, page memory.

#include <cstddef>

namespace kqfoundation::platform {

// The C library's text for an error number; "N/A" when it has none.
const char* ErrorText(int error);
int LastError();

// Fills `frames` with up to `max` return addresses of the caller's stack.
int CaptureFrames(void** frames, int max);
// Calls `line` once per frame with the platform's symbolic text.
void SymbolizeFrames(void* const* frames, int count, void (*line)(const char* text, void* context), void* context);

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime CurrentLocalTime();

void* PageAlignedAllocate(std::size_t size);

}
