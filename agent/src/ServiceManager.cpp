#include <talvo_kta/ServiceManager.h>

#include <cstdlib>
#include <mutex>

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/system/KQNotification.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/util/IKQDate.h>
#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/RequestFactory.h>

#include "../platform/SocketActivation.h"

namespace talvo_kta {

using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::system::IKQEnvironment;
using kqfoundation::system::IKQRunLoop;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

namespace {

constexpr int kPipeBufferBytes = 1024;
constexpr double kShutdownGraceSeconds = 0.5;
constexpr int32_t kDefaultLogLevel = IKQLog::ERROR;
// For tests and diagnostics: seconds between idle checks instead of
// keepAliveTime minutes.
constexpr const char* kIdleCheckOverride = "OSTREL_IDLE_CHECK_SECONDS";

int32_t WallClockMillis()
{
    double now = kqfoundation::util::IKQDate::Now();
    return static_cast<int32_t>(static_cast<int64_t>(now * 1000.0));
}

}

IServiceManager* IServiceManager::Instance()
{
    // Recursive: construction may ask for the instance again. The singleton
    // keeps its first reference for ever.
    static std::recursive_mutex s_mutex;
    static ServiceManager* s_instance = nullptr;
    std::lock_guard lock(s_mutex);
    if (!s_instance)
        s_instance = new ServiceManager();
    return s_instance;
}

kqfoundation::thread::IKQRunnable* IServiceManager::ServiceRunnable()
{
    return KQAutoRelease<kqfoundation::thread::IKQRunnable>(new MacRunner());
}

ServiceManager::ServiceManager()
    : m_environment(IKQEnvironment::Instance())
    , m_config(IConfig::Config())
    , m_startTime(WallClockMillis())
{
    SetUpEnvironment();
    SetUpLogging();
}

void ServiceManager::SetUpEnvironment()
{
    IKQString* workingDir = m_config->WorkingDir();
    IKQFile::MkDirs(workingDir);
    m_environment->SetWorkingDirectory(workingDir);
    IKQMap* variables = m_config->Environment();
    for (auto* it = variables->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        auto* name = dynamic_cast<IKQString*>(pair.key);
        auto* value = dynamic_cast<IKQString*>(pair.value);
        if (!name)
            kqfoundation::base::KQBadCast::Throw(typeid(IKQString), pair.key);
        if (!value)
            kqfoundation::base::KQBadCast::Throw(typeid(IKQString), pair.value);
        m_environment->Set(name, value);
    }
}

void ServiceManager::SetUpLogging()
{
    try {
        IKQFile::MkDirs(KQSTR("logs"));
        KQLog::SetDefault(IKQLog::FileLog(KQSTR("logs/Ostrel_native.log"), false));
    } catch (...) {
        // Without a log file the agent still serves; its output goes nowhere.
    }
    m_environment->RedirectStdError(m_environment->NullDevice(), KQSTR("a"));
    m_environment->RedirectStdOutput(m_environment->NullDevice(), KQSTR("a"));
    int32_t level = kDefaultLogLevel;
    if (IKQNumber* configured = OptionalValue<IKQNumber>(m_config->SystemProperties(), KQSTR("loglevel"))) {
        int32_t value = configured->IntValue();
        if (value >= IKQLog::OFF && value <= IKQLog::ALL)
            level = value;
    }
    KQLog::Default()->SetLogLevel(static_cast<IKQLog::Level>(level));
}

double ServiceManager::IdleCheckSeconds()
{
    if (IKQString* override = m_environment->Get(KQStringLiteral(kIdleCheckOverride), nullptr)) {
        double seconds = override->DoubleValue();
        if (seconds > 0)
            return seconds;
    }
    return static_cast<double>(m_config->KeepAliveTime() * 60);
}

void ServiceManager::Init()
{
    kqfoundation::base::AutoReleasePoolScope pool;
    IMERXEventQueueManager::Instance();
    IEventHandlerRegistry::Instance();
    kqfoundation::system::IKQTimer::Timer(IdleCheckSeconds(),
        kqfoundation::base::MakeInvocation(this, &ServiceManager::PotentiallyDeadlyTimer), true);
    IKQString* pipe = kqfoundation::ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName();
    m_host = INCHost::Host(this);
    m_server = platform::TakeActivatedControlSocket(pipe);
    if (!m_server) {
        IKQFile::TryDelete(pipe);
        m_server = kqfoundation::io::IKQPipeServer::StreamServer(pipe, kPipeBufferBytes, kPipeBufferBytes);
    }
    m_host->RunAsServer(m_server);
}

void ServiceManager::Run()
{
    Init();
    KQLog::Info("ServiceManager took %ld milli-seconds to start", static_cast<long>(WallClockMillis() - m_startTime));
    {
        kqfoundation::base::AutoReleasePoolScope pool;
        Ref<kqfoundation::thread::IKQRunnable> runner(ServiceRunnable());
        runner->Run();
    }
    ShutdownNative();
}

void ServiceManager::ShutdownNative()
{
    if (m_server) {
        m_server->Close();
        m_server.Reset();
    }
    kqfoundation::thread::IKQThread::Sleep(kShutdownGraceSeconds);
    m_host.Reset();
}

void ServiceManager::PotentiallyDeadlyTimer(kqfoundation::system::IKQTimer*)
{
    if (m_host && m_host->ConnectionCount() > 0)
        return;
    IKQRunLoop::QuitGUILoop();
}

IKQString* ServiceManager::Id()
{
    return ClassName();
}

void ServiceManager::Execute(INCHost::IRequest* call)
{
    if (IRequest* request = IRequestFactory::CreateRequest(call))
        request->Execute();
}

void ServiceManager::NCommError(kqfoundation::base::IKQException& error)
{
    error.Log(IKQLog::ERROR);
}

MacRunner::MacRunner()
    : m_observer(AdoptRef(kqfoundation::system::KQNotificationObserver::Create(
        KQStringLiteral(IServiceManager::kUninstallNotification), &MacRunner::Uninstall)))
{
}

MacRunner::~MacRunner() = default;

void MacRunner::Run()
{
    IKQRunLoop::RunGUILoop();
}

void MacRunner::Uninstall()
{
    KQLog::Info("Uninstall notification received: quitting");
    IKQRunLoop::QuitGUILoop();
}

}
