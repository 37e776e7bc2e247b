#pragma once
// The agent's heart: sets up the process from its configuration, serves the
// control pipe through the messaging host (as its delegate), and runs the
// main run loop until the idle check finds no client or the installer's
// uninstall notification arrives.

#include <atomic>
#include <memory>
#include <mutex>

#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/system/IKQTimer.h>
#include <kqfoundation/thread/IKQRunnable.h>
#include <kqfoundation/xml/LibXml2.h>
#include <talvo_kta/Config.h>
#include <talvo_kta/IRequest.h>
#include <talvo_kta/RequestGate.h>
#include <talvo_kta/Retirement.h>

namespace kqfoundation::system {
class KQNotificationObserver;
}

namespace talvo_kta {

class IServiceManager {
public:
    virtual ~IServiceManager() noexcept(false) = default;
    // Serves until told to quit (main thread only).
    virtual void Run() = 0;
    // The agent's state for "ostrel.status" (see AgentStatusRequest.h);
    // any thread.
    virtual void DescribeStatus(IKQMutableMap* results) = 0;

    // Made on first call (on the main thread), never destroyed.
    static IServiceManager* Instance();
    // The runnable that runs the main loop until it is quit (autoreleased).
    static kqfoundation::thread::IKQRunnable* ServiceRunnable();

    // The notification the installer posts to stop a running agent.
    static constexpr const char* kUninstallNotification = "com.talvo.kta.ZVServiceManager.4.uninstall";
};

class ServiceManager final : public IServiceManager, public INCHost::IDelegate {
public:
    ServiceManager();

    void Run() override;
    void DescribeStatus(IKQMutableMap* results) override;

    // The delegate's side, on the host's threads.
    IKQString* Id() override;
    void Execute(INCHost::IRequest* call) override;
    void NCommError(kqfoundation::base::IKQException& error) override;

    // The idle check: quits the main loop when no client is connected.
    void PotentiallyDeadlyTimer(kqfoundation::system::IKQTimer* timer);
    // A moment after the start: the XML library leaves the process.
    void ReleaseStartupXml(kqfoundation::system::IKQTimer* timer);

private:
    void SetUpEnvironment();
    void SetUpLogging();
    void Init();
    void ShutdownNative();
    double IdleCheckSeconds();
    // Serves the service pipe too, unless the "servicepipe" property is 0
    // (when a peer of the suite's own serves it).
    void ServeServicePipe();
    int ConnectionCount();

    // Keeps libxml2 loaded from the reading of the options until a moment
    // after the agent serves: unloading it then is off the first call's way.
    std::unique_ptr<kqfoundation::xml::LibXml2Lease> m_startupXml;
    Ref<kqfoundation::system::IKQEnvironment> m_environment;
    Ref<IConfig> m_config;
    Ref<kqfoundation::io::IKQPipeServer> m_server;
    Ref<INCHost> m_host;
    int32_t m_startTime;
    double m_startedAt;
    RequestGate m_gate;
    Ref<Retirement> m_retirement;
    Ref<kqfoundation::io::IKQPipeServer> m_serviceServer;
    Ref<INCHost> m_serviceHost;
    Ref<IKQString> m_logFile;
    // Monotonic seconds of the next idle check.
    std::atomic<double> m_nextIdleCheck { 0 };
    // Guards the hosts against a status call while shutting down.
    std::mutex m_hostsLock;
};

// Runs the main thread's loop; while it exists, the uninstall notification
// quits that loop.
class MacRunner final : public kqfoundation::thread::IKQRunnable {
public:
    MacRunner();
    ~MacRunner() override;
    void Run() override;
    static void Uninstall();

private:
    Ref<kqfoundation::system::KQNotificationObserver> m_observer;
};

}
