/*
 * Keeps the per-process agent connections. GetCtrlService and GetService build their services
 * lazily under the manager's monitor and refuse to do so once the terminating flag is set.
 * SetEventThread records the polling threads. Terminate and TerminateAtExit both use
 * StopWithoutWaiting, which sets the flag, wakes paused pollers and disposes both services.
 * Terminate then joins only the event thread, while TerminateAtExit joins every poller within
 * kExitJoinSeconds.
 */
#include "KTAServiceManager.h"

#include <chrono>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/ncomm/DriveChannelFactories.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/thread/KQSynchronized.h>

#include "ProcessState.h"

namespace merx::servicemgr::library {

using namespace kqfoundation;
using ncomm::DriveChannelFactories;
using ncomm::INCService;

namespace {

constexpr int kCtrlConnections = 5;
constexpr int kServiceConnections = 2;

}

IKTAServiceManager* IKTAServiceManager::Instance()
{
    // Reads the calling process's state, so a forked child gets its own manager at its first call.
    return CurrentProcessState().manager.Get();
}

data::IKQString* SessionId()
{
    return CurrentProcessState().sessionId.Get();
}

data::IKQList* LaunchArguments()
{
    data::IKQString* parameter = system::IKQEnvironment::Instance()->Get(KQSTR("talvo-kta.launchparam"), nullptr);
    data::IKQMutableList* arguments = data::IKQMutableList::List(1);
    arguments->Add(parameter ? parameter : KQSTR("-launchedbymerx"));
    return arguments;
}

// Every exception is swallowed, because a throwing destructor would end the process.
KTAServiceManager::~KTAServiceManager()
{
    try {
        Terminate();
    } catch (...) {
    }
}

void KTAServiceManager::CheckNotTerminating()
{
    if (IsTerminating())
        base::KQIllegalState::Throw("Tried to aquire CtrlService although terminate is in progress");
}

INCService* KTAServiceManager::GetCtrlService(bool recreate, double timeout)
{
    thread::KQSynchronized sync(this);
    CheckNotTerminating();
    // The old service is moved out of the member before it is disposed, so m_ctrlService never
    // names a disposed service.
    if (!m_ctrlService || recreate) {
        ambry::IKQDriveSupport* drive = ambry::IKQDriveSupport::GetDorInstance();
        auto* factory = DriveChannelFactories::NewLaunchingChannelFactory(drive, drive->CtrlPipeName(), LaunchArguments(), timeout);
        if (m_ctrlService) {
            Ref<INCService> old = std::move(m_ctrlService);
            old->Dispose(true);
        }
        m_ctrlService = INCService::Service(factory, kCtrlConnections, 0);
    }
    return Ref<INCService>(m_ctrlService).AutoRelease();
}

INCService* KTAServiceManager::GetService()
{
    thread::KQSynchronized sync(this);
    CheckNotTerminating();
    if (!m_service) {
        // Unless kta_debug is set, "kta_start_jvm" is first executed over the control service.
        if (!system::IKQEnvironment::Instance()->Get(KQSTR("kta_debug"), nullptr))
            GetCtrlService(false, DriveChannelFactories::kLaunchTimeout)->Execute(ncomm::INCRequest::Request(KQSTR("kta_start_jvm")));
        m_service = INCService::Service(DriveChannelFactories::NewChannelFactory(ambry::IKQDriveSupport::GetDorInstance()),
            kServiceConnections, 0);
    }
    return Ref<INCService>(m_service).AutoRelease();
}

void KTAServiceManager::SetEventThread(thread::IKQThread* thread)
{
    thread::KQSynchronized sync(this);
    m_eventThread = thread;
    // Threads that have ended need no waiting for.
    std::erase_if(m_pollingThreads, [](const ThreadRef& polling) { return !polling->IsAlive(); });
    m_pollingThreads.emplace_back(thread);
}

std::vector<KTAServiceManager::ThreadRef> KTAServiceManager::StopWithoutWaiting(bool everyThread)
{
    // Set before the monitor is taken, so any later GetCtrlService or GetService throws, and a
    // poller checking in PauseAfterFailure sees the flag.
    m_terminating = 1;
    {
        thread::KQSynchronized sync(this);
        if (m_service) {
            Ref<INCService> service = std::move(m_service);
            service->Dispose(true);
        }
    }
    std::vector<ThreadRef> threads;
    {
        thread::KQSynchronized sync(this);
        if (everyThread)
            threads = m_pollingThreads;
        else if (m_eventThread)
            threads.push_back(m_eventThread);
    }
    // A paused poller wakes, sees the flag and ends.
    for (const ThreadRef& polling : threads) {
        // PauseAfterFailure checks the flag while holding this same key, so each poller is either
        // already waiting and woken here, or sees the flag and stops.
        thread::KQSynchronized pause(PauseKey(polling));
        pause.NotifyAll();
    }
    // Aborting the connections ends waits in progress in the agent.
    {
        thread::KQSynchronized sync(this);
        if (m_ctrlService) {
            Ref<INCService> service = std::move(m_ctrlService);
            service->Dispose(true);
        }
    }
    // A thread never waits for itself (Terminate2 or exit() from inside an
    // event callback).
    thread::IKQThread* self = thread::IKQThread::Self();
    std::erase_if(threads, [self](const ThreadRef& polling) { return polling.Get() == self; });
    return threads;
}

void KTAServiceManager::Terminate()
{
    // Joins only the latest event thread, and forgets it only if SetEventThread has not replaced
    // it meanwhile.
    std::vector<ThreadRef> threads = StopWithoutWaiting(false);
    for (const ThreadRef& polling : threads) {
        polling->JoinUntilThreadTerminates();
        thread::KQSynchronized sync(this);
        if (m_eventThread == polling)
            m_eventThread.Reset();
    }
}

void KTAServiceManager::TerminateAtExit()
{
    using Clock = std::chrono::steady_clock;
    std::vector<ThreadRef> threads = StopWithoutWaiting(true);
    // One deadline covers all the joins. If the first thread takes 1.5 s, the next gets 0.5 s. The
    // first join that times out stops the loop, and the remaining threads are left running.
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kExitJoinSeconds));
    // A thread still inside a host callback after that is left alone: the
    // host's code is running there, and nothing it returns to is freed.
    for (const ThreadRef& polling : threads) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !polling->Join(left))
            break;
        polling->JoinUntilThreadTerminates(); // Has ended: only releases the platform thread.
    }
}

}
