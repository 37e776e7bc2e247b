#include <kqfoundation/thread/TLS.h>

#include <new>

#include "../../platform/Processes.h"
#include "../../platform/ThreadStorage.h"
#include "SpinLock.h"

namespace kqfoundation::thread {

namespace {

impl::SpinLock g_recordsLock;
TLS::Record* g_records = nullptr;

void LockRecordsForFork() { g_recordsLock.Lock(); }
void UnlockRecordsAfterFork() { g_recordsLock.Unlock(); }
struct ForkGuard {
    ForkGuard() { platform::RunAroundFork(LockRecordsForFork, UnlockRecordsAfterFork, UnlockRecordsAfterFork); }
} g_forkGuard;

void Link(TLS::Record* record)
{
    impl::SpinLockScope scope(g_recordsLock);
    record->next = g_records;
    if (g_records)
        g_records->previous = record;
    g_records = record;
}

void Unlink(TLS::Record* record)
{
    impl::SpinLockScope scope(g_recordsLock);
    if (record->previous)
        record->previous->next = record->next;
    else
        g_records = record->next;
    if (record->next)
        record->next->previous = record->previous;
}

// Runs when a thread ends: the thread object first (it may still log and
// autorelease), then the pools. Finalisers must not throw; anything that does
// is swallowed so that the remaining finalisers still run.
void FinalizeRecord(void* value)
{
    auto* record = static_cast<TLS::Record*>(value);
    if (TLS::Base* threadPart = record->thread) {
        try {
            threadPart->TlsFinalize();
        } catch (...) {
        }
        record->thread = nullptr;
    }
    // Keep the record reachable while the pools drain: destructors running
    // then may still autorelease into them.
    platform::ThreadStorageSet(record);
    if (TLS::Base* pool = record->pool) {
        try {
            pool->TlsFinalize();
        } catch (...) {
        }
        record->pool = nullptr;
    }
    platform::ThreadStorageSet(nullptr);
    Unlink(record);
    delete record;
}

}

TLS::Record* TLS::Get()
{
    platform::ThreadStorageInit(FinalizeRecord);
    auto* record = static_cast<Record*>(platform::ThreadStorageGet());
    if (!record) {
        record = new Record();
        Link(record);
        platform::ThreadStorageSet(record);
    }
    return record;
}

TLS::Record* TLS::Peek()
{
    platform::ThreadStorageInit(FinalizeRecord);
    return static_cast<Record*>(platform::ThreadStorageGet());
}

}
