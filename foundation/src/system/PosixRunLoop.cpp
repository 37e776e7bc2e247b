/*
 * Implements timers and per-thread run loops. IKQTimer::Timer and Schedule both create a
 * PosixTimer and push it into a loop's heap with AddTimer, which retains it and wakes the loop
 * when it becomes the earliest entry. RunUntil, on the owner thread, alternates between
 * FireDueTimers, which pops due entries, reinserts repeating ones and fires them outside the lock,
 * and a wait on the wake-up event bounded by the next fire time or the deadline. Stop sets a flag
 * checked on every turn. Retire empties the heap and abandons cross-thread waiters, so their
 * callers throw.
 */
#include "PosixRunLoop.h"

#include <algorithm>
#include <cmath>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/Runnable.h>
#include <kqfoundation/util/KQLog.h>

#include "../../platform/Threads.h"

namespace kqfoundation::system {

namespace {

// Work scheduled onto a loop is a one-shot timer due at once, so that it runs
// in fire-time order with everything else on the loop (ties in the order of
// scheduling). Not a microsecond ahead: a wait that short still costs the
// kernel's timer slack, some fifty microseconds per hand-off.
constexpr double kScheduleDelay = 0;
// Longer delays are clamped (about thirty years) to keep time arithmetic finite.
constexpr double kLongestDelay = 1e9;

// NaN fails seconds > 0 and maps to zero like negative delays; 2.5 becomes 2.5 seconds in the
// clock's units.
PosixTimer::Clock::duration ToDuration(double seconds)
{
    if (!(seconds > 0))
        return PosixTimer::Clock::duration::zero();
    if (seconds > kLongestDelay)
        seconds = kLongestDelay;
    return std::chrono::duration_cast<PosixTimer::Clock::duration>(std::chrono::duration<double>(seconds));
}

[[noreturn]] void ThrowEnded()
{
    base::KQIllegalState::Throw("Run loop has ended");
}

void StopMainLoop()
{
    PosixRunLoop::Main()->Stop();
}

}

// --- PosixTimer ---

PosixTimer::PosixTimer(double interval, base::IKQInvocation<IKQTimer>* invocation, bool repeats)
    : m_invocation(invocation)
    , m_interval(repeats && interval > 0 ? std::min(interval, kLongestDelay) : 0)
{
    // A non-repeating timer or a non-positive interval stores 0, which FireDueTimers reads as
    // one-shot; for example interval 5 with repeats false gives 0.
    base::KQAssert::CheckNotNull(invocation);
}

void PosixTimer::Dispose()
{
    Ref<PosixTimer> keepAlive(this); // The loop may hold the last reference.
    if (m_loop)
        m_loop->RemoveTimer(this);
    // Cleared even when RemoveTimer already did so, so IsValid reports false afterwards.
    m_loop = nullptr;
    // Letting go of the invocation breaks the usual cycle of an owner that
    // keeps its timer and is kept by the timer's invocation.
    m_invocation.Reset();
}

void PosixTimer::Fire()
{
    // The invocation may dispose this timer, which lets go of it.
    Ref<base::IKQInvocation<IKQTimer>> invocation = m_invocation;
    // Null after Dispose or after a one-shot has fired, in which case Fire does nothing.
    if (!invocation)
        return;
    base::AutoReleasePoolScope pool;
    // Only IKQException is caught and logged; failures of the logging itself are swallowed so they
    // do not propagate from Fire.
    try {
        invocation->Invoke(this);
    } catch (const base::IKQException& error) {
        try {
            error.Log(util::IKQLog::ERROR);
        } catch (...) {
        }
    }
}

IKQTimer* IKQTimer::Timer(double interval, base::IKQInvocation<IKQTimer>* invocation, bool repeats)
{
    // Added to the calling thread's loop; the heap's retain and this Ref give two references until
    // AutoRelease hands ours to the pool.
    auto timer = AdoptRef(new PosixTimer(interval, invocation, repeats));
    // Fails only when that loop has been retired.
    if (!PosixRunLoop::Current()->AddTimer(timer.Get(), interval))
        ThrowEnded();
    return timer.AutoRelease();
}

// --- PosixRunLoop ---

PosixRunLoop::PosixRunLoop()
    : m_isMain(false)
    , m_ownerThreadId(platform::CurrentThreadId())
{
    // Construction throws unless the wake-up event opens, since without it no other thread could
    // interrupt the loop's wait.
    platform::SysStatus status = m_wakeup.Open();
    if (!status.ok())
        PosixError::Throw(status.call, status.error);
}

PosixRunLoop::PosixRunLoop(base::immortal_t tag, MainTag)
    : IKQRunLoop(tag)
    , m_isMain(true)
    , m_ownerThreadId(0)
{
    platform::SysStatus status = m_wakeup.Open();
    if (!status.ok())
        PosixError::Throw(status.call, status.error);
}

PosixRunLoop::~PosixRunLoop()
{
    // Releases the references the heap took in PushWithLock and detaches each timer so its IsValid
    // becomes false.
    for (Entry& entry : m_heap) {
        entry.timer->m_loop = nullptr;
        entry.timer->Release();
    }
}

data::IKQString* PosixRunLoop::ThreadLocalKey()
{
    return KQSTR("kqfoundation::system::IKQRunLoop");
}

PosixRunLoop* PosixRunLoop::Main()
{
    // Made on first use rather than at load: the library may be loaded on any
    // thread, but this loop always belongs to the process's main thread.
    static base::KQStaticInstance<PosixRunLoop> s_main(MainTag {});
    return s_main.Get();
}

PosixRunLoop* PosixRunLoop::Current()
{
    // Each thread keeps its loop in its own map, so the first call makes it and later calls find
    // it; the main thread gets the shared Main instance.
    data::IKQMutableMap* map = thread::IKQThread::Self()->ThreadLocalMap();
    if (IKQType* value = map->Get(ThreadLocalKey())) {
        auto* loop = KQCast<PosixRunLoop>(value);
        if (!loop)
            base::KQBadCast::Throw(typeid(PosixRunLoop), value);
        return loop;
    }
    // Main's pointer is retained rather than adopted, while a new loop's creation reference is
    // adopted by the Ref.
    Ref<PosixRunLoop> loop = platform::IsMainThread() ? Ref<PosixRunLoop>(Main()) : AdoptRef(new PosixRunLoop());
    map->Set(ThreadLocalKey(), loop.Get());
    return loop.Get();
}

bool PosixRunLoop::IsOwnerThread() const
{
    return m_isMain ? platform::IsMainThread() : platform::CurrentThreadId() == m_ownerThreadId;
}

void PosixRunLoop::CheckOwnerThread() const
{
    if (!IsOwnerThread())
        base::KQIllegalState::Throw("Run loop of another thread");
}

void PosixRunLoop::Stop()
{
    {
        // The flag is set under the mutex, then the signal rouses a waiting RunUntil so it sees
        // the flag without sitting out its time-out.
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wakeup.Signal();
}

void PosixRunLoop::WakeUp()
{
    m_wakeup.Signal();
}

void PosixRunLoop::Schedule(thread::IKQRunnable* runnable, bool wait)
{
    base::KQAssert::CheckNotNull(runnable);
    // A waiting call from the loop's own thread runs at once: queuing it and then waiting would
    // block the only thread that could run it.
    if (wait && IsOwnerThread()) {
        runnable->Run();
        return;
    }
    Ref<thread::WaitableRunnable> waiter;
    thread::IKQRunnable* work = runnable;
    if (wait) {
        // The wrapper lets the caller block until the work has run or until Retire abandons it.
        waiter = AdoptRef(new thread::WaitableRunnable(runnable));
        work = waiter.Get();
    }
    using VoidInvocation = base::impl::Invocation<base::impl::VoidInvocation, IKQTimer>;
    auto invocation = AdoptRef(new VoidInvocation(base::impl::VoidInvocation(work)));
    auto timer = AdoptRef(new PosixTimer(0, invocation.Get(), false));
    // The timer keeps the waiter so Retire can abandon it if the loop ends before the timer fires.
    timer->m_waiter = waiter;
    if (!AddTimer(timer.Get(), kScheduleDelay))
        ThrowEnded();
    if (waiter) {
        waiter->Wait();
        // Abandoned work never ran, so the caller gets the same ended error as a failed add.
        if (waiter->WasAbandoned())
            ThrowEnded();
    }
}

bool PosixRunLoop::AddTimer(PosixTimer* timer, double delay)
{
    // A delay of 0 gives now, so the timer is due on the loop's next pass.
    Clock::time_point when = Clock::now() + ToDuration(delay);
    bool earliest;
    {
        std::lock_guard lock(m_mutex);
        if (m_retired)
            return false;
        PushWithLock(timer, when);
        // After push_heap the front is the earliest entry; for example, a new 0-delay timer goes
        // ahead of one due in five seconds, so the loop is signalled.
        earliest = m_heap.front().timer == timer;
    }
    // A loop asleep until a later timer must recompute its time-out.
    if (earliest)
        m_wakeup.Signal();
    return true;
}

// Caller holds m_mutex. The retain taken here is later released by RemoveTimer, Retire, the
// destructor, or FireDueTimers' AdoptRef.
void PosixRunLoop::PushWithLock(PosixTimer* timer, Clock::time_point when)
{
    timer->Retain();
    timer->m_loop = this;
    m_heap.push_back(Entry { when, m_nextSequence++, timer });
    // Later ranks later entries lower, so the heap keeps the earliest time, with the lowest
    // sequence among equal times, at the front.
    std::push_heap(m_heap.begin(), m_heap.end(), Later {});
}

void PosixRunLoop::RemoveTimer(PosixTimer* timer)
{
    PosixTimer* removed = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Linear search; after an erase from the middle, heap order is rebuilt with make_heap.
        auto found = std::find_if(m_heap.begin(), m_heap.end(), [timer](const Entry& entry) { return entry.timer == timer; });
        if (found != m_heap.end()) {
            removed = found->timer;
            m_heap.erase(found);
            std::make_heap(m_heap.begin(), m_heap.end(), Later {});
        }
    }
    timer->m_loop = nullptr;
    // The heap's reference is released after the mutex is dropped, so any destruction runs with no
    // lock held.
    KQRelease(removed);
}

void PosixRunLoop::Retire()
{
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_retired = true;
        // Swapping the heap out under the lock lets the releases and abandons run unlocked, and
        // m_retired makes later AddTimer calls fail.
        dropped.swap(m_heap);
    }
    for (Entry& entry : dropped) {
        entry.timer->m_loop = nullptr;
        if (entry.timer->m_waiter)
            entry.timer->m_waiter->Abandon();
        entry.timer->Release();
    }
}

void PosixRunLoop::Run()
{
    RunUntil(nullptr);
}

bool PosixRunLoop::RunFor(double seconds)
{
    Clock::time_point deadline = Clock::now() + ToDuration(seconds);
    return RunUntil(&deadline);
}

// Each turn checks stop, fires due timers, then computes the wait: a timeout of -1 waits with no
// limit, 0 skips the wait, and otherwise it is the nanoseconds to the earlier of the deadline and
// the first timer.
bool PosixRunLoop::RunUntil(const Clock::time_point* deadline)
{
    CheckOwnerThread();
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopRequested) {
                // The request is consumed so a later Run starts fresh; a Stop issued while the
                // loop is not running ends the next Run at once.
                m_stopRequested = false;
                return true;
            }
        }
        FireDueTimers();
        int64_t timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            // A Stop made by a firing timer is caught here, before any wait, and the loop returns
            // on the next turn.
            if (m_stopRequested)
                continue;
            Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline)
                return false;
            Clock::time_point until = deadline ? *deadline : Clock::time_point::max();
            if (!m_heap.empty())
                until = std::min(until, m_heap.front().when);
            if (until != Clock::time_point::max())
                timeout = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count());
        }
        if (timeout != 0) {
            // An early wake-up just leads to another turn, which re-reads the flag and the heap.
            platform::SysResult<bool> woken = m_wakeup.Wait(timeout);
            if (!woken.ok())
                PosixError::Throw(woken.call, woken.error);
        }
    }
}

void PosixRunLoop::FireDueTimers()
{
    // Only timers due when the pass began: work scheduled by a firing timer
    // waits for the next pass, after a look at the stop flag.
    Clock::time_point now = Clock::now();
    while (true) {
        Ref<PosixTimer> timer;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopRequested || m_heap.empty() || m_heap.front().when > now)
                return;
            // pop_heap moves the earliest entry to the back, where it is copied and removed.
            std::pop_heap(m_heap.begin(), m_heap.end(), Later {});
            Entry entry = m_heap.back();
            m_heap.pop_back();
            timer = AdoptRef(entry.timer); // Takes over the heap's reference.
            if (timer->m_interval > 0) {
                // Keep the original rhythm; skip firings that are already past.
                Clock::duration interval = std::max(ToDuration(timer->m_interval), Clock::duration(1));
                Clock::time_point next = entry.when + interval;
                // Example: interval 1 s, due at t=10, now t=13.4; next is 11, the gap 2.4 s holds
                // 2 whole periods, plus 1 makes 3, so next becomes 14 and firings at 11, 12 and 13
                // are skipped.
                if (next <= now)
                    next += interval * ((now - next) / interval + 1);
                PushWithLock(timer.Get(), next);
            }
        }
        // Its destructor runs after Fire on every path and detaches a one-shot timer, dropping its
        // invocation and waiter; a repeating timer keeps both.
        struct OneShotEnd {
            PosixTimer* timer;
            ~OneShotEnd()
            {
                if (timer->m_interval == 0) {
                    timer->m_loop = nullptr;
                    timer->m_invocation.Reset();
                    timer->m_waiter.Reset();
                }
            }
        } end { timer.Get() };
        // Fired with no lock held; a repeating timer is already back in the heap, so a Dispose
        // from its own invocation removes it.
        timer->Fire();
    }
}

// --- IKQRunLoop ---

IKQRunLoop* IKQRunLoop::Current()
{
    return PosixRunLoop::Current();
}

IKQRunLoop* IKQRunLoop::Main()
{
    return PosixRunLoop::Main();
}

void IKQRunLoop::RunOnMainThread(thread::IKQRunnable* runnable, bool wait)
{
    PosixRunLoop::Main()->Schedule(runnable, wait);
}

void IKQRunLoop::RunGUILoop()
{
    // This pool spans the whole run; each timer firing also has its own inner pool.
    base::AutoReleasePoolScope pool;
    PosixRunLoop::Main()->Run();
}

void IKQRunLoop::QuitGUILoop()
{
    base::AutoReleasePoolScope pool;
    // Stop is posted as work rather than called here, so it takes effect on the main thread after
    // the work scheduled before it.
    PosixRunLoop::Main()->Schedule(thread::MakeRunnable(&StopMainLoop), false);
}

}
