#pragma once
// The library-wide owner of the agent connections: the control service (over
// an agent launcher, so the first call starts the agent), the service-pipe
// service, and the event-polling thread. Its monitor guards the services.

#include <atomic>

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
    // Keeps the polling thread (replacing an earlier one) for Terminate.
    virtual void SetEventThread(kqfoundation::thread::IKQThread* thread) = 0;

    // The singleton, made when the library is loaded.
    static IKTAServiceManager* Instance();
};

class KTAServiceManager final : public IKTAServiceManager {
public:
    // Terminates: the singleton goes when the process exits.
    ~KTAServiceManager() override;

    kqfoundation::ncomm::INCService* GetCtrlService(bool recreate, double timeout) override;
    kqfoundation::ncomm::INCService* GetService() override;
    void Terminate() override;
    bool IsTerminating() override { return m_terminating.load() != 0; }
    void SetEventThread(kqfoundation::thread::IKQThread* thread) override;

    // The thread's own monitor key, on which the polling loop pauses.
    static const void* PauseKey(kqfoundation::thread::IKQThread* thread) { return thread; }

private:
    void CheckNotTerminating();

    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_ctrlService;
    kqfoundation::Ref<kqfoundation::ncomm::INCService> m_service;
    std::atomic<int> m_terminating { 0 };
    kqfoundation::Ref<kqfoundation::thread::IKQThread> m_eventThread;
};

// The launch arguments: $talvo-kta.launchparam, else "-launchedbymerx" (autoreleased).
kqfoundation::data::IKQList* LaunchArguments();
// "<pid>.<seconds>", fixed when the library was loaded.
kqfoundation::data::IKQString* SessionId();

}
