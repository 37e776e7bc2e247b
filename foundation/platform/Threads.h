#pragma once
// Starting, identifying, naming, scheduling and joining threads.

#include <cstddef>
#include <cstdint>

#include "SysResult.h"

namespace kqfoundation::platform {

// The platform's thread handle, carried as an integer so that no system
// header leaks out of this folder.
using ThreadHandle = std::uintptr_t;
using ThreadEntry = void (*)(void* argument);

// Starts a thread running entry(argument). A stack size of 0 keeps the
// platform default; a smaller size than the platform accepts is raised to its
// minimum. Failures name the call that failed ("pthread_attr_init",
// "pthread_attr_setdetachstate", "pthread_attr_setstacksize", "pthread_create").
SysResult<ThreadHandle> StartThread(ThreadEntry entry, void* argument, std::size_t stackSize, bool detached);
// Waits for a joinable thread to end ("pthread_join").
SysStatus JoinThread(ThreadHandle thread);

ThreadHandle CurrentThread();
// The kernel's id of the calling thread: unique among live threads.
long CurrentThreadId();
bool IsMainThread();

// Gives the thread its name as debuggers and `top -H` show it, cut to the
// kernel's limit at a character boundary. Failures are ignored: the name is
// a diagnostic aid only.
void SetThreadName(ThreadHandle thread, const char* utf8Name);

// Scheduling priority mapped to [0, 1]. Threads of a real-time policy use the
// policy's priority range; the ordinary policies have no range on this
// platform, so their per-thread nice value (19 … -20) stands in for it.
SysResult<double> GetThreadPriority(ThreadHandle thread, long threadId);
SysStatus SetThreadPriority(ThreadHandle thread, long threadId, double priority);

// Sleeps the whole interval, resuming with the remaining time after signals.
void SleepFor(double seconds);

}
