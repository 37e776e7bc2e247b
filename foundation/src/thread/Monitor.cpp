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

struct MonitorShard;

// One record per address currently synchronized on. Records are never freed
// while the process runs: a free record (key null) is reused for the next
// address of its shard, so entering a monitor costs no allocation once the
// pool is warm.
class MonitorRecord final : public IKQMonitor {
public:
    explicit MonitorRecord(MonitorShard* shard) : m_shard(shard) { ThrowIfFailed(m_os.lock.Initialize()); }

    MonitorShard* const m_shard;
    MonitorRecord* m_next = nullptr;
    const void* m_key = nullptr;
    int32_t m_useCount = 0;
    Monitor_os m_os;
};

// The records live in shards chosen by address, each with its own short
// lock, so that threads entering unrelated monitors do not queue on one lock.
struct MonitorShard {
    impl::SpinLock lock;
    MonitorRecord* head = nullptr;
};

namespace {

constexpr int kShardBits = 6;
constexpr int kShards = 1 << kShardBits;

MonitorShard g_shards[kShards];

MonitorShard& ShardOf(const void* key)
{
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    bits ^= bits >> 17;
    bits *= 0x9E3779B97F4A7C15ull;
    return g_shards[bits >> (64 - kShardBits)];
}

// No shard is mid-update in a forked child.
void LockShardsForFork()
{
    for (MonitorShard& shard : g_shards)
        shard.lock.Lock();
}

void UnlockShardsAfterFork()
{
    for (MonitorShard& shard : g_shards)
        shard.lock.Unlock();
}

void FreeUnusedRecords()
{
    for (MonitorShard& shard : g_shards) {
        impl::SpinLockScope scope(shard.lock);
        MonitorRecord** link = &shard.head;
        while (MonitorRecord* record = *link) {
            if (record->m_useCount == 0) {
                *link = record->m_next;
                delete record;
            } else {
                link = &record->m_next;
            }
        }
    }
}

MonitorRecord* AcquireRecord(const void* key)
{
    static const bool s_handlersInstalled = [] {
        std::atexit(FreeUnusedRecords);
        platform::RunAroundFork(LockShardsForFork, UnlockShardsAfterFork, UnlockShardsAfterFork);
        return true;
    }();
    (void)s_handlersInstalled;
    MonitorShard& shard = ShardOf(key);
    impl::SpinLockScope scope(shard.lock);
    MonitorRecord* firstFree = nullptr;
    for (MonitorRecord* record = shard.head; record; record = record->m_next) {
        if (record->m_key == key) {
            ++record->m_useCount;
            return record;
        }
        if (!firstFree && !record->m_key)
            firstFree = record;
    }
    MonitorRecord* record = firstFree;
    if (record) {
        ThrowIfFailed(record->m_os.lock.Recycle());
    } else {
        record = new MonitorRecord(&shard);
        record->m_next = shard.head;
        shard.head = record;
    }
    record->m_key = key;
    ++record->m_useCount;
    return record;
}

void ReleaseRecord(MonitorRecord* record)
{
    impl::SpinLockScope scope(record->m_shard->lock);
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
