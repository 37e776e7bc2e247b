/*
 * Implements thread primitives over pthreads. A ThreadHandle is an integer holding a pthread_t's
 * bytes, copied back and forth with memcpy. StartThread passes the entry and argument through a
 * heap block that the new thread copies and frees before running. Priorities are mapped onto 0 to
 * 1, from either the policy's real-time range or the nice scale.
 */
#include "../Threads.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace kqfoundation::platform {

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "pthread_t must fit the handle");

namespace {

constexpr std::size_t kKernelNameBytes = 15; // TASK_COMM_LEN less the terminator.
constexpr int kNiceLowest = 19;
constexpr int kNiceHighest = -20;

struct StartBlock {
    ThreadEntry entry;
    void* argument;
};

void* Trampoline(void* raw)
{
    // The block is copied and freed before entry runs, so it is released even if entry never
    // returns.
    StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    block.entry(block.argument);
    return nullptr;
}

pthread_t ToPthread(ThreadHandle handle)
{
    pthread_t thread {};
    std::memcpy(&thread, &handle, sizeof thread);
    return thread;
}

ThreadHandle FromPthread(pthread_t thread)
{
    // Zeroing first keeps the bytes past the pthread_t defined.
    ThreadHandle handle = 0;
    std::memcpy(&handle, &thread, sizeof thread);
    return handle;
}

class AttributeGuard {
public:
    explicit AttributeGuard(pthread_attr_t* attributes) : m_attributes(attributes) { }
    ~AttributeGuard() { pthread_attr_destroy(m_attributes); }

private:
    pthread_attr_t* m_attributes;
};

}

SysResult<ThreadHandle> StartThread(ThreadEntry entry, void* argument, std::size_t stackSize, bool detached)
{
    using Result = SysResult<ThreadHandle>;
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes))
        return Result::Fail(error, "pthread_attr_init");
    // The guard destroys the attributes on every return path, including the early failures.
    AttributeGuard guard(&attributes);
    if (int error = pthread_attr_setdetachstate(&attributes, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE))
        return Result::Fail(error, "pthread_attr_setdetachstate");
    if (stackSize) {
        // A nonzero request below the system minimum is raised to that minimum rather than
        // failing. Zero keeps the default size.
        long minimum = sysconf(_SC_THREAD_STACK_MIN);
        if (minimum < PTHREAD_STACK_MIN)
            minimum = PTHREAD_STACK_MIN;
        if (stackSize < static_cast<std::size_t>(minimum))
            stackSize = static_cast<std::size_t>(minimum);
        if (int error = pthread_attr_setstacksize(&attributes, stackSize))
            return Result::Fail(error, "pthread_attr_setstacksize");
    }
    auto* block = new StartBlock { entry, argument };
    pthread_t thread;
    if (int error = pthread_create(&thread, &attributes, Trampoline, block)) {
        // Creation failed, so no thread ever saw the block and it is still ours to free.
        delete block;
        return Result::Fail(error, "pthread_create");
    }
    return Result::Ok(FromPthread(thread));
}

SysStatus JoinThread(ThreadHandle thread)
{
    if (int error = pthread_join(ToPthread(thread), nullptr))
        return SysStatus::Fail(error, "pthread_join");
    return SysStatus::Ok();
}

ThreadHandle CurrentThread()
{
    return FromPthread(pthread_self());
}

long CurrentThreadId()
{
    return static_cast<long>(gettid());
}

bool IsMainThread()
{
    // The main thread's kernel thread id equals the process id.
    return gettid() == getpid();
}

void SetThreadName(ThreadHandle thread, const char* utf8Name)
{
    char name[kKernelNameBytes + 1];
    std::size_t length = std::strlen(utf8Name);
    // Kernel thread names hold 15 bytes. If byte 15, the first one dropped, is a continuation
    // byte, the cut moves back to the lead byte of that character.
    if (length > kKernelNameBytes) {
        length = kKernelNameBytes;
        // Never end inside a multi-byte sequence: back up over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(utf8Name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(name, utf8Name, length);
    name[length] = '\0';
    pthread_setname_np(ToPthread(thread), name);
}

SysResult<double> GetThreadPriority(ThreadHandle thread, long threadId)
{
    int policy = 0;
    sched_param parameters {};
    if (int error = pthread_getschedparam(ToPthread(thread), &policy, &parameters))
        return SysResult<double>::Fail(error, "pthread_getschedparam");
    int minimum = sched_get_priority_min(policy);
    int maximum = sched_get_priority_max(policy);
    // A real-time policy has a range: priority 50 in 1..99 gives 49/98 = 0.5. Normal policies
    // report equal bounds, so the nice value is used instead.
    if (maximum > minimum)
        return SysResult<double>::Ok(double(parameters.sched_priority - minimum) / double(maximum - minimum));
    errno = 0;
    // getpriority may legitimately return -1. Clearing errno first tells nice -1 apart from an
    // error.
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (nice == -1 && errno != 0)
        return SysResult<double>::Fail(errno, "getpriority");
    // Nice 19 gives 0, nice -20 gives 1, and nice 0 gives 19/39, about 0.49.
    return SysResult<double>::Ok(double(kNiceLowest - nice) / double(kNiceLowest - kNiceHighest));
}

SysStatus SetThreadPriority(ThreadHandle thread, long threadId, double priority)
{
    int policy = 0;
    sched_param parameters {};
    if (int error = pthread_getschedparam(ToPthread(thread), &policy, &parameters))
        return SysStatus::Fail(error, "pthread_getschedparam");
    int minimum = sched_get_priority_min(policy);
    int maximum = sched_get_priority_max(policy);
    if (maximum > minimum) {
        // Truncates: priority 0.5 in 1..99 gives 1 + 49 = 50.
        parameters.sched_priority = static_cast<int>(minimum + (maximum - minimum) * priority);
        if (int error = pthread_setschedparam(ToPthread(thread), policy, &parameters))
            return SysStatus::Fail(error, "pthread_setschedparam");
        return SysStatus::Ok();
    }
    // The nice scale runs the other way: priority 0 is nice 19, priority 1 is -20.
    int level = static_cast<int>(-kNiceLowest + (kNiceLowest - kNiceHighest) * priority);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), -level) != 0)
        return SysStatus::Fail(errno, "setpriority");
    return SysStatus::Ok();
}

void SleepFor(double seconds)
{
    // Zero, negative and NaN durations all fail this test and return at once.
    if (!(seconds > 0))
        return;
    timespec request {};
    double whole = std::floor(seconds);
    // Beyond a century the difference no longer matters and time_t arithmetic could overflow.
    if (whole > 3.2e9)
        whole = 3.2e9;
    request.tv_sec = static_cast<time_t>(whole);
    // The fraction comes from the unclamped seconds: 1.25 sleeps 1 s and 250000000 ns. The check
    // below catches rounding up to a full second.
    request.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    if (request.tv_nsec >= 1000000000L)
        request.tv_nsec = 999999999L;
    timespec remaining {};
    // Resuming with the remaining time keeps the total sleep when signals interrupt it.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

}
