#include <kqfoundation/thread/IKQMonitor.h>
#include <kqfoundation/thread/KQSynchronized.h>

#include <cstdint>
#include <cstdlib>

#include <kqfoundation/impl/KQProtector.h>
#include <kqfoundation/system/PosixError.h>

#include "../../platform/MonitorLock.h"
#include "../../platform/Processes.h"
#include "SpinLock.h"

namespace kqfoundation::thread {

namespace {

// The lock state of one record. The recursion count is touched only by the
// thread that holds the mutex.
struct Monitor_os {
    int32_t recursion = 0;
    platform::MonitorLock lock;
};

void ThrowIfFailed(platform::SysStatus status)
{
    if (!status.ok())
        system::PosixError::Throw(status.call, status.error);
}

}

// One record per address currently synchronized on. Records are never freed
// while the process runs: a free record (key null) is reused for the next
// address, so entering a monitor costs no allocation once the pool is warm.
class MonitorRecord final : public IKQMonitor {
public:
    MonitorRecord() { ThrowIfFailed(m_os.lock.Initialize()); }

    MonitorRecord* m_next = nullptr;
    const void* m_key = nullptr;
    int32_t m_useCount = 0;
    Monitor_os m_os;
};

namespace {

constexpr int kInitialRecords = 5;

impl::SpinLock g_listLock;
MonitorRecord* g_head = nullptr;
bool g_listReady = false;

// The list is never mid-update in a forked child.
void LockListForFork() { g_listLock.Lock(); }
void UnlockListAfterFork() { g_listLock.Unlock(); }

void FreeUnusedRecords()
{
    impl::SpinLockScope scope(g_listLock);
    MonitorRecord** link = &g_head;
    while (MonitorRecord* record = *link) {
        if (record->m_useCount == 0) {
            *link = record->m_next;
            delete record;
        } else {
            link = &record->m_next;
        }
    }
}

MonitorRecord* PushNewRecordWithLock()
{
    auto* record = new MonitorRecord();
    record->m_next = g_head;
    g_head = record;
    return record;
}

MonitorRecord* AcquireRecord(const void* key)
{
    impl::SpinLockScope scope(g_listLock);
    if (!g_listReady) {
        for (int i = 0; i < kInitialRecords; ++i)
            PushNewRecordWithLock();
        std::atexit(FreeUnusedRecords);
        platform::RunAroundFork(LockListForFork, UnlockListAfterFork, UnlockListAfterFork);
        g_listReady = true;
    }
    MonitorRecord* firstFree = nullptr;
    for (MonitorRecord* record = g_head; record; record = record->m_next) {
        if (record->m_key == key) {
            ++record->m_useCount;
            return record;
        }
        if (!firstFree && !record->m_key)
            firstFree = record;
    }
    MonitorRecord* record = firstFree;
    if (record)
        ThrowIfFailed(record->m_os.lock.Recycle());
    else
        record = PushNewRecordWithLock();
    record->m_key = key;
    ++record->m_useCount;
    return record;
}

void ReleaseRecord(MonitorRecord* record)
{
    impl::SpinLockScope scope(g_listLock);
    if (--record->m_useCount == 0)
        record->m_key = nullptr;
}

}

IKQMonitor* IKQMonitor::Enter(const void* key)
{
    if (!key)
        return nullptr;
    MonitorRecord* record = AcquireRecord(key);
    bool alreadyOwned = false;
    platform::SysStatus status = record->m_os.lock.Lock(alreadyOwned);
    if (!status.ok()) {
        ReleaseRecord(record);
        system::PosixError::Throw(status.call, status.error);
    }
    ++record->m_os.recursion;
    return record;
}

void IKQMonitor::Dispose()
{
    auto* record = static_cast<MonitorRecord*>(this);
    // Unlock before giving up the use: once the use count is 0 the record may
    // be handed to another key or, while the process exits, freed.
    platform::SysStatus status = platform::SysStatus::Ok();
    if (--record->m_os.recursion == 0)
        status = record->m_os.lock.Unlock();
    ReleaseRecord(record);
    ThrowIfFailed(status);
}

void IKQMonitor::Wait()
{
    auto* record = static_cast<MonitorRecord*>(this);
    int32_t saved = record->m_os.recursion;
    record->m_os.recursion = 0;
    platform::SysStatus status = record->m_os.lock.Wait();
    record->m_os.recursion = saved;
    ThrowIfFailed(status);
}

void IKQMonitor::WaitFor(double seconds)
{
    auto* record = static_cast<MonitorRecord*>(this);
    int32_t saved = record->m_os.recursion;
    record->m_os.recursion = 0;
    platform::SysStatus status = record->m_os.lock.WaitFor(seconds);
    record->m_os.recursion = saved;
    ThrowIfFailed(status);
}

void IKQMonitor::NotifyAll()
{
    static_cast<MonitorRecord*>(this)->m_os.lock.NotifyAll();
}

KQSynchronized::KQSynchronized(const void* key)
    : m_monitor(nullptr)
{
    KQ_PROTECT(m_monitor = IKQMonitor::Enter(key));
}

KQSynchronized::~KQSynchronized()
{
    if (m_monitor)
        KQ_PROTECT(m_monitor->Dispose());
}

void KQSynchronized::Wait()
{
    if (m_monitor)
        KQ_PROTECT(m_monitor->Wait());
}

void KQSynchronized::WaitFor(double seconds)
{
    if (m_monitor)
        KQ_PROTECT(m_monitor->WaitFor(seconds));
}

void KQSynchronized::NotifyAll()
{
    if (m_monitor)
        KQ_PROTECT(m_monitor->NotifyAll());
}

}
