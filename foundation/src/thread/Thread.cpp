/*
 * Implements the thread objects. Spawn starts a Thread on the platform with Main as its entry, and
 * Self adopts any thread that has no Thread yet. Main publishes the thread id and handle under the
 * monitor and notifies, which lets Priority and SetPriority (both wait for a nonzero id) proceed;
 * it then runs the runnable and logs any failure. When the thread's storage is finalised,
 * TlsFinalize clears the alive flag, wakes joiners and drops the reference the running thread
 * held. Readers on other threads reach the name, id, handle and alive flag through the object's
 * monitor.
 */
#include <kqfoundation/thread/IKQThread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cxxabi.h>
#include <exception>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/util/KQLog.h>

#include "../../platform/Threads.h"
#include "../system/PosixRunLoop.h"

namespace kqfoundation::thread {

namespace {

// Spawn raises any nonzero requested stack size below this to it; a size of zero is passed to
// StartThread unchanged.
constexpr unsigned kMinimumStackSize = 8192;

// Numbers adopted threads that are not the main thread: fetch_add(1) + 1 names the first one
// KQThread-1 and the next KQThread-2.
std::atomic<int32_t> g_adoptedThreads { 0 };

void ThrowIfFailed(platform::SysStatus status)
{
    if (!status.ok())
        system::PosixError::Throw(status.call, status.error);
}

// Logging a failed thread body must not become a second failure.
template<class Write> void LogQuietly(Write write)
{
    // Every exception from the write is dropped, so the catch handler in Main that called it
    // finishes normally or reaches its own rethrow.
    try {
        write();
    } catch (...) {
    }
}

}

// --- AbstractThread ---

AbstractThread::AbstractThread(data::IKQString* name, IKQRunnable* runnable)
    : m_name(AdoptRef(name->Copy()))
    , m_runnable(runnable)
{
}

AbstractThread::~AbstractThread() noexcept = default;

data::IKQString* AbstractThread::Name() const
{
    // The name is read under the monitor so it cannot be replaced by SetName halfway through; the
    // result is autoreleased for the caller.
    KQSynchronized sync(MonitorKey());
    return KQAutoRelease(m_name->Copy());
}

void AbstractThread::SetName(data::IKQString* name)
{
    base::KQAssert::CheckNotNull(name);
    // The copy is made before the monitor is taken, which keeps the locked section to one
    // assignment. OnNameChanged runs only after the monitor is released.
    Ref<data::IKQString> copy = AdoptRef(name->Copy());
    {
        KQSynchronized sync(MonitorKey());
        m_name = copy;
    }
    OnNameChanged();
}

data::IKQMutableMap* AbstractThread::ThreadLocalMap()
{
    // The map is created on the first request; a thread that never asks for it never has one.
    if (!m_threadLocalMap)
        m_threadLocalMap = AdoptRef(data::IKQMutableMap::Create());
    return m_threadLocalMap.Get();
}

void AbstractThread::RetireThreadLocals()
{
    if (!m_threadLocalMap)
        return;
    // Only a run loop stored under the PosixRunLoop key is retired here; other entries stay until
    // ClearThreadLocalMap.
    IKQType* loop = m_threadLocalMap->Get(system::PosixRunLoop::ThreadLocalKey());
    if (auto* runLoop = KQCast<system::PosixRunLoop>(loop))
        runLoop->Retire();
}

void AbstractThread::ClearThreadLocalMap()
{
    if (!m_threadLocalMap)
        return;
    // Clear runs through a local reference of its own, so the map stays alive for the whole call.
    Ref<data::IKQMutableMap> map = m_threadLocalMap;
    map->Clear();
}

// --- Thread ---

Thread::Thread(data::IKQString* name, IKQRunnable* runnable, Origin origin)
    : AbstractThread(name, runnable)
    , m_origin(origin)
{
}

bool Thread::IsAlive() const
{
    KQSynchronized sync(MonitorKey());
    return m_alive;
}

double Thread::Priority() const
{
    long threadId;
    platform::ThreadHandle handle;
    {
        KQSynchronized sync(MonitorKey());
        // Spawn can return before Main has published the id, so this waits until the id is set or
        // the thread has already died.
        while (m_threadId == 0 && m_alive)
            sync.Wait();
        // A thread that has ended reports ESRCH instead of querying a handle that may no longer be
        // valid.
        if (!m_alive)
            system::PosixError::Throw("pthread_getschedparam", ESRCH); // Its handle may be gone.
        threadId = m_threadId;
        handle = m_handle;
    }
    platform::SysResult<double> result = platform::GetThreadPriority(handle, threadId);
    if (!result.ok())
        system::PosixError::Throw(result.call, result.error);
    return result.value;
}

void Thread::SetPriority(double priority)
{
    // The test is written as a negated range so that NaN, which fails both comparisons, is
    // rejected as well.
    if (!(priority >= 0.0 && priority <= 1.0))
        base::KQIllegalArgument::Throw("Bad priority: %f", priority);
    long threadId;
    platform::ThreadHandle handle;
    {
        KQSynchronized sync(MonitorKey());
        while (m_threadId == 0 && m_alive)
            sync.Wait();
        if (!m_alive)
            system::PosixError::Throw("pthread_setschedparam", ESRCH);
        threadId = m_threadId;
        handle = m_handle;
    }
    ThrowIfFailed(platform::SetThreadPriority(handle, threadId, priority));
}

bool Thread::Join(double seconds)
{
    // A thread joining itself would wait forever on m_alive, so the call succeeds at once.
    if (IKQThread::Self() == this)
        return true;
    // Negative timeouts are clamped to zero. For example, Join(-1) on a live thread finds left <=
    // 0 and returns false without waiting.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    KQSynchronized sync(MonitorKey());
    while (m_alive) {
        std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0)
            return false;
        // The remaining time is recomputed on each pass, because a notification or a spurious
        // wakeup ends the wait early.
        sync.WaitFor(left.count());
    }
    return true;
}

void Thread::Join()
{
    if (IKQThread::Self() == this)
        return;
    KQSynchronized sync(MonitorKey());
    while (m_alive)
        sync.Wait();
}

void Thread::JoinUntilThreadTerminates()
{
    Join();
    // Only threads started by Spawn as non-detached have a joinable handle; adopted and detached
    // threads throw EINVAL after Join has waited for them.
    if (m_origin != Origin::kSpawned)
        system::PosixError::Throw("pthread_join", EINVAL);
    platform::ThreadHandle handle;
    {
        KQSynchronized sync(MonitorKey());
        // m_joined ensures the platform join is issued at most once per handle; repeated calls
        // return after the first.
        if (m_joined)
            return;
        m_joined = true;
        handle = m_handle;
    }
    ThrowIfFailed(platform::JoinThread(handle));
}

void Thread::OnNameChanged()
{
    if (m_origin == Origin::kAdopted)
        return; // Not ours to rename at the platform level.
    // Name() returns an autoreleased string, so this scope limits how long that string lives.
    base::AutoReleasePoolScope pool;
    KQSynchronized sync(MonitorKey());
    // The id check skips renaming before Main has published the thread; Main sets the platform
    // name itself when it starts.
    if (m_alive && m_threadId != 0)
        platform::SetThreadName(m_handle, Name()->UTF8String());
}

void Thread::TlsFinalize()
{
    // Runs from the storage finaliser as the thread ends. It retires the run loop, then marks the
    // thread dead and wakes every waiter. Release comes last because it may destroy this object.
    RetireThreadLocals();
    {
        KQSynchronized sync(MonitorKey());
        m_alive = false;
        sync.NotifyAll();
    }
    Release();
}

void Thread::Main(void* argument)
{
    auto* thread = static_cast<Thread*>(argument);
    TLS::Get()->thread = thread; // Takes over the reference Spawn made for this thread.
    platform::ThreadHandle self = platform::CurrentThread();
    {
        KQSynchronized sync(thread->MonitorKey());
        // Publishing under the monitor and notifying releases any Priority, SetPriority or rename
        // caller that is waiting for the id.
        thread->m_threadId = platform::CurrentThreadId();
        // The handle is also stored here because Spawn records it only after StartThread returns,
        // and Main may already be running by then.
        thread->m_handle = self;
        sync.NotifyAll();
    }
    {
        base::AutoReleasePoolScope pool;
        platform::SetThreadName(self, thread->Name()->UTF8String());
    }

    // This pool covers both the runnable and the logging in the catch handlers.
    base::AutoReleasePoolScope pool;
    try {
        thread->Runnable()->Run();
        // Thread locals are retired and cleared here only when Run returns normally; after an
        // exception, TlsFinalize still retires the run loop at thread exit.
        thread->RetireThreadLocals();
        thread->ClearThreadLocalMap();
    } catch (const base::IKQException& error) {
        LogQuietly([&] {
            util::KQLog::Error("IKQException in thread \"%@\"", thread->Name());
            error.Log(util::IKQLog::ERROR);
        });
    } catch (const std::exception& error) {
        LogQuietly([&] { util::KQLog::Error("std::exception in thread \"%@\": %s", thread->Name(), error.what()); });
    } catch (const abi::__forced_unwind&) {
        throw; // Thread cancellation and exit unwind through here; they are not failures.
    } catch (...) {
        // An unknown exception is logged at fatal level and then rethrown out of the thread entry.
        LogQuietly([&] { util::KQLog::Fatal("Unknown uncaught exception in thread \"%@\"", thread->Name()); });
        throw;
    }
}

// --- IKQThread ---

IKQThread* IKQThread::Spawn(IKQRunnable* runnable, data::IKQString* name, unsigned stackSize, bool detached)
{
    base::KQAssert::CheckNotNull(runnable);
    base::KQAssert::CheckNotNull(name);
    // For example, a request of 4096 becomes 8192, while 0 stays 0.
    if (stackSize != 0 && stackSize < kMinimumStackSize)
        stackSize = kMinimumStackSize;
    auto thread = AdoptRef(new Thread(name, runnable, detached ? Thread::Origin::kSpawnedDetached : Thread::Origin::kSpawned));
    // Two references now exist. AdoptRef's reference goes back to the caller through AutoRelease;
    // this one passes to Main through the TLS record and is released by TlsFinalize.
    thread->Retain(); // Held by the running thread until its storage is finalised.
    platform::SysResult<platform::ThreadHandle> started
        = platform::StartThread(&Thread::Main, thread.Get(), stackSize, detached);
    if (!started.ok()) {
        // Main never runs when the start fails, so the thread is marked dead and the extra
        // reference is dropped here before the throw.
        thread->m_alive = false;
        thread->Release();
        system::PosixError::Throw(started.call, started.error);
    }
    {
        KQSynchronized sync(thread->MonitorKey());
        // The handle is stored under the monitor because Main may already be running and writing
        // the same field.
        thread->m_handle = started.value;
    }
    return thread.AutoRelease();
}

IKQThread* IKQThread::Self()
{
    TLS::Record* record = TLS::Get();
    if (record->thread)
        return static_cast<AbstractThread*>(record->thread);
    base::AutoReleasePoolScope pool;
    // An adopted thread is named Main on the main thread; any other adopted thread takes the next
    // number from g_adoptedThreads.
    data::IKQString* name = platform::IsMainThread()
        ? KQSTR("Main")
        : data::IKQString::Format("KQThread-%d", g_adoptedThreads.fetch_add(1) + 1);
    auto* thread = new Thread(name, nullptr, Thread::Origin::kAdopted);
    // These fields are written without the monitor because no other thread can see this object
    // yet.
    thread->m_threadId = platform::CurrentThreadId();
    thread->m_handle = platform::CurrentThread();
    record->thread = thread; // The storage record owns the new reference.
    return thread;
}

bool IKQThread::IsMain()
{
    return platform::IsMainThread();
}

void IKQThread::Sleep(double seconds)
{
    platform::SleepFor(seconds);
}

}
