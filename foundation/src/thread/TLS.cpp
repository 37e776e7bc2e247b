#include <kqfoundation/thread/TLS.h>

#include <new>

#include "../../platform/ThreadStorage.h"

namespace kqfoundation::thread {

namespace {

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
    delete record;
}

}

TLS::Record* TLS::Get()
{
    platform::ThreadStorageInit(FinalizeRecord);
    auto* record = static_cast<Record*>(platform::ThreadStorageGet());
    if (!record) {
        record = new Record();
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
