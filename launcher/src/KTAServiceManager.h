#pragma once
// The library-wide owner of the agent connections: the control service (over
// an agent launcher, so the first call starts the agent), the service-pipe
// service, and the event-polling thread. Its monitor guards the services.

#include <atomic>
#include <vector>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/INCService.h>
#include <kqfoundation/thread/IKQThread.h>

namespace merx::servicemgr::library {

class IKTAServiceManager : public kqfoundation::IKQType {
public:
    using IKQType::IKQType;
    // KQIllegalState "Tried to aquire CtrlService although terminate is in
    // progress" once terminating. `recreate` disposes the old service (its
    // calls in progress fail) and builds a new one. Autoreleased.
    virtual kqfoundation::ncomm::INCService* GetCtrlService(bool recreate, double timeout) = 0;
    virtual kqfoundation::ncomm::INCService* GetService() = 0;
    virtual void Terminate() = 0;
    virtual bool IsTerminating() = 0;
    // Keeps the polling thread (the last one for Terminate2; every one for
    // the process's exit).
    virtual void SetEventThread(kqfoundation::thread::IKQThread* thread) = 0;

    // This process's manager: made when the library is loaded, and made anew
    // in a child made by fork() at its first call. Never freed, so that a
    // thread still running while the process exits finds a terminated
    // manager rather than freed memory. Lent.
    static IKTAServiceManager* Instance();
};

class KTAServiceManager final : public IKTAServiceManager {
public:
    // How long the process's exit waits for the polling threads, in all.
    static constexpr double kExitJoinSeconds = 2.0;

    ~KTAServiceManager() override;

    kqfoundation::ncomm::INCService* GetCtrlService(bool recreate, double timeout) override;
    kqfoundation::ncomm::INCService* GetService() override;
    void Terminate() override;
    bool IsTerminating() override { return m_terminating.load() != 0; }
    void SetEventThread(kqfoundation::thread::IKQThread* thread) override;
    // Terminate for the process's exit: waits at most kExitJoinSeconds for
    // the polling threads, never for the calling thread itself.
    void TerminateAtExit();

    // The thread's own monitor key, on which the polling loop pauses.
    static const void* PauseKey(kqfoundation::thread::IKQThread* thread) { return thread; }

private:
    using ThreadRef = kqfoundation::Ref<kqfoundation::thread::IKQThread>;

    void CheckNotTerminating();
    // Sets the flag, closes both services and wakes the paused polling
    // threads; returns the threads to wait for.
    std::vector<ThreadRef> StopWithoutWaiting(bool everyThread);

    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_ctrlService;
    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_service;
    std::atomic<int> m_terminating { 0 };
    ThreadRef m_eventThread;
    std::vector<ThreadRef> m_pollingThreads;
};

// The launch arguments: $talvo-kta.launchparam, else "-launchedbymerx" (autoreleased).
kqfoundation::data::IKQList* LaunchArguments();
// "<pid>.<seconds>": made with the process's manager, so a forked child has
// a session of its own. Lent.
kqfoundation::data::IKQString* SessionId();
// True once the process has begun to exit: the library calls no host
// callback from then on.
bool ProcessIsExiting();

}
