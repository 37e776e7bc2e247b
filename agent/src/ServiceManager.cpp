/*
 * A process-wide singleton sets up the agent's working directory, environment variables and log
 * during construction. Run then starts the idle timer, the retirement watch, an optional service
 * pipe and the control pipe, runs the main loop until something quits it, and closes both servers.
 * Control-pipe calls arrive in Execute and service-pipe calls go to an InvocationPeer; both share
 * m_gate, so a retiring agent refuses new calls on either pipe. The idle timer, Retirement and the
 * uninstall notification are the ways the loop is quit. m_hostsLock guards the host references
 * that status calls read from other threads.
 */
#include <talvo_kta/ServiceManager.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/system/KQNotification.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/util/IKQDate.h>
#include <talvo_kta/AgentStatusRequest.h>
#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/InvocationPeer.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/RequestFactory.h>
#include <talvo_kta/UpdateModule.h>

#include "../platform/SocketActivation.h"

namespace talvo_kta {

using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::system::IKQEnvironment;
using kqfoundation::system::IKQRunLoop;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

namespace {

// Input and output buffer size used for both pipe servers.
constexpr int kPipeBufferBytes = 1024;
// Pause in ShutdownNative between closing the servers and dropping the hosts.
constexpr double kShutdownGraceSeconds = 0.5;
constexpr int32_t kDefaultLogLevel = IKQLog::ERROR;
// For tests and diagnostics: seconds between idle checks instead of
// keepAliveTime minutes.
constexpr const char* kIdleCheckOverride = "OSTREL_IDLE_CHECK_SECONDS";
// How long after the start the XML library the options were read with stays:
// long enough for the call that started the agent to be answered.
constexpr double kStartupXmlSeconds = 0.25;

// Only used as a start mark: Run subtracts it from a later reading to log how long startup took.
int32_t WallClockMillis()
{
    double now = kqfoundation::util::IKQDate::Now();
    return static_cast<int32_t>(static_cast<int64_t>(now * 1000.0));
}

// Steady clock, so the idle-check countdown reported in the status is not moved by wall-clock
// changes.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    : m_startupXml(std::make_unique<kqfoundation::xml::LibXml2Lease>())
    , m_environment(IKQEnvironment::Instance())
    , m_config(IConfig::Config())
    , m_startTime(WallClockMillis())
    , m_startedAt(kqfoundation::util::IKQDate::Now())
{
    // The environment comes first: SetUpLogging creates "logs" relative to the working directory
    // set here.
    SetUpEnvironment();
    SetUpLogging();
    // Proxy credentials may come with the configuration ("proxyusername",
    // "proxypassword"; the identity call can replace them later), and the
    // trusted keys of signed update channels ("updatepublickeys"): kept for
    // the update library, which is loaded on the first update call.
    UpdateModule::Configure(m_config->SystemProperties(), m_logFile);
}

void ServiceManager::SetUpEnvironment()
{
    IKQString* workingDir = m_config->WorkingDir();
    // The directory is created before it becomes the working directory, so the change of directory
    // has a place to go.
    IKQFile::MkDirs(workingDir);
    m_environment->SetWorkingDirectory(workingDir);
    IKQMap* variables = m_config->Environment();
    for (auto* it = variables->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        auto* name = dynamic_cast<IKQString*>(pair.key);
        auto* value = dynamic_cast<IKQString*>(pair.value);
        // Every key and value must be a string; the first one that is not throws, and the
        // variables after it are not set.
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
        // A relative path, resolved against the working directory set by SetUpEnvironment.
        KQLog::SetDefault(IKQLog::FileLog(KQSTR("logs/Ostrel_native.log"), false));
        // If any step above throws, m_logFile stays unset and DescribeStatus leaves out "logfile".
        m_logFile = IKQPath::Concat(m_environment->WorkingDirectory(), KQSTR("logs/Ostrel_native.log"));
    } catch (...) {
        // Without a log file the agent still serves; its output goes nowhere.
    }
    // The process's own standard error and output go to the null device in append mode, so only
    // the file log keeps anything.
    m_environment->RedirectStdError(m_environment->NullDevice(), KQSTR("a"));
    m_environment->RedirectStdOutput(m_environment->NullDevice(), KQSTR("a"));
    int32_t level = kDefaultLogLevel;
    // A configured level outside OFF..ALL is ignored, and the level stays at the default of ERROR.
    if (IKQNumber* configured = OptionalValue<IKQNumber>(m_config->SystemProperties(), KQSTR("loglevel"))) {
        int32_t value = configured->IntValue();
        if (value >= IKQLog::OFF && value <= IKQLog::ALL)
            level = value;
    }
    KQLog::Default()->SetLogLevel(static_cast<IKQLog::Level>(level));
}

double ServiceManager::IdleCheckSeconds()
{
    // The override is used only when it parses to more than zero; otherwise keepAliveTime counts
    // in minutes, so a keepAliveTime of 5 gives 300 seconds.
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
    // Creates both singletons before any call can reach them.
    IMERXEventQueueManager::Instance();
    IEventHandlerRegistry::Instance();
    // A repeating timer; m_nextIdleCheck is set to match it so the status can report the
    // countdown.
    kqfoundation::system::IKQTimer::Timer(IdleCheckSeconds(),
        kqfoundation::base::MakeInvocation(this, &ServiceManager::PotentiallyDeadlyTimer), true);
    m_nextIdleCheck = MonotonicSeconds() + IdleCheckSeconds();
    kqfoundation::system::IKQTimer::Timer(kStartupXmlSeconds,
        kqfoundation::base::MakeInvocation(this, &ServiceManager::ReleaseStartupXml), false);
    // Retirement closes the same gate that both pipes' calls pass through.
    m_retirement = AdoptRef(new Retirement(m_gate, m_environment->MainExecutable()));
    m_retirement->StartWatching();
    ServeServicePipe();
    // The control pipe last: a client that reaches it finds the agent ready.
    IKQString* pipe = kqfoundation::ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName();
    m_host = INCHost::Host(this);
    // A socket handed over at launch is used first; otherwise any stale pipe file is deleted and a
    // new server is created at the same name.
    m_server = platform::TakeActivatedControlSocket(pipe);
    if (!m_server) {
        IKQFile::TryDelete(pipe);
        m_server = kqfoundation::io::IKQPipeServer::StreamServer(pipe, kPipeBufferBytes, kPipeBufferBytes);
    }
    m_host->RunAsServer(m_server);
}

void ServiceManager::ServeServicePipe()
{
    IKQNumber* wanted = OptionalValue<IKQNumber>(m_config->SystemProperties(), KQSTR("servicepipe"));
    // Only an explicit "servicepipe" of 0 disables the pipe; if the option is absent, or set to
    // any other number, the pipe is served.
    if (wanted && wanted->IntValue() == 0)
        return;
    IKQString* pipe = kqfoundation::ambry::IKQDriveSupport::GetDorInstance()->PipeName();
    IKQFile::TryDelete(pipe);
    // The peer gets the shared gate, so retirement also refuses new service-pipe calls.
    Ref<InvocationPeer> peer = AdoptRef(new InvocationPeer(m_gate));
    Ref<INCHost> host(INCHost::Host(peer.Get()));
    m_serviceServer = kqfoundation::io::IKQPipeServer::StreamServer(pipe, kPipeBufferBytes, kPipeBufferBytes);
    {
        // Status calls read it on the control pipe's threads.
        std::lock_guard lock(m_hostsLock);
        m_serviceHost = host;
    }
    host->RunAsServer(m_serviceServer);
}

int ServiceManager::ConnectionCount()
{
    // The sum over both hosts; a host that was never created counts as zero.
    return (m_host ? m_host->ConnectionCount() : 0) + (m_serviceHost ? m_serviceHost->ConnectionCount() : 0);
}

void ServiceManager::Run()
{
    Init();
    KQLog::Info("ServiceManager took %ld milli-seconds to start", static_cast<long>(WallClockMillis() - m_startTime));
    {
        kqfoundation::base::AutoReleasePoolScope pool;
        // Runs the main loop and returns only after the idle timer, Retirement or the uninstall
        // notification quits it.
        Ref<kqfoundation::thread::IKQRunnable> runner(ServiceRunnable());
        runner->Run();
    }
    ShutdownNative();
}

void ServiceManager::ShutdownNative()
{
    if (m_retirement)
        m_retirement->StopWatching();
    // Each server is closed and then cleared, so a server that is already gone is skipped.
    for (Ref<kqfoundation::io::IKQPipeServer>* server : { &m_server, &m_serviceServer }) {
        if (*server) {
            (*server)->Close();
            server->Reset();
        }
    }
    kqfoundation::thread::IKQThread::Sleep(kShutdownGraceSeconds);
    // The hosts are dropped under the lock, so a status call sees either a live host or none.
    std::lock_guard lock(m_hostsLock);
    m_host.Reset();
    m_serviceHost.Reset();
}

void ServiceManager::ReleaseStartupXml(kqfoundation::system::IKQTimer*)
{
    // On the main thread, which loaded it: nothing of other threads is left in it.
    m_startupXml.reset();
}

void ServiceManager::PotentiallyDeadlyTimer(kqfoundation::system::IKQTimer*)
{
    // Updated first, so the status shows the next check even if this one ends the agent.
    m_nextIdleCheck = MonotonicSeconds() + IdleCheckSeconds();
    // Checks the program file on every idle tick, which also covers the case where no watch could
    // be set up.
    if (m_retirement)
        m_retirement->CheckNow();
    // Any connected client on either pipe keeps the agent running until the next check.
    if (ConnectionCount() > 0)
        return;
    KQLog::Info("No client is connected at the idle check: quitting");
    IKQRunLoop::QuitGUILoop();
}

void ServiceManager::DescribeStatus(IKQMutableMap* results)
{
    results->Set(KQSTR("version"), KQStringLiteral(AgentStatusRequest::kVersion));
    results->Set(KQSTR("pid"), IKQNumber::Int(m_environment->ProcessId()));
    results->Set(KQSTR("starttime"), IKQNumber::Long(static_cast<int64_t>(m_startedAt)));
    results->Set(KQSTR("configfile"), IKQPath::Concat(m_config->BaseDir(), KQStringLiteral(Config::kFileName)));
    if (m_logFile)
        results->Set(KQSTR("logfile"), m_logFile);
    int controlClients = 0;
    int serviceClients = 0;
    {
        std::lock_guard lock(m_hostsLock);
        controlClients = m_host ? m_host->ConnectionCount() : 0;
        serviceClients = m_serviceHost ? m_serviceHost->ConnectionCount() : 0;
    }
    results->Set(KQSTR("clients"), IKQNumber::Int(controlClients + serviceClients));
    results->Set(KQSTR("controlclients"), IKQNumber::Int(controlClients));
    results->Set(KQSTR("serviceclients"), IKQNumber::Int(serviceClients));
    results->Set(KQSTR("callsinprogress"), IKQNumber::Int(m_gate.InProgress()));
    results->Set(KQSTR("sessions"), IMERXEventQueueManager::Instance()->DescribeQueues());
    results->Set(KQSTR("idlecheckseconds"), IKQNumber::Double(IdleCheckSeconds()));
    // Clamped at 0 while a check is due or running.
    double untilIdleCheck = m_nextIdleCheck.load() - MonotonicSeconds();
    results->Set(KQSTR("nextidlecheckseconds"), IKQNumber::Double(untilIdleCheck > 0 ? untilIdleCheck : 0));
    bool retiring = m_gate.IsClosed();
    results->Set(KQSTR("retiring"), retiring ? IKQBool::True() : IKQBool::False());
    // The caller of this status is one of the clients.
    int others = controlClients + serviceClients - 1;
    IKQString* alive;
    if (retiring)
        alive = IKQString::Format("quitting: %@; waiting for the calls in progress", m_gate.Reason());
    else if (others > 0)
        alive = IKQString::Format("%d other client%s connected: the idle check keeps the agent while any is", others,
            others == 1 ? " is" : "s are");
    else
        alive = KQSTR("no other client is connected: the next idle check ends the agent unless one connects");
    results->Set(KQSTR("alive"), alive);
}

IKQString* ServiceManager::Id()
{
    return ClassName();
}

void ServiceManager::Execute(INCHost::IRequest* call)
{
    // A quitting agent still says how it is.
    // Looked up once: a literal's lookup takes a lock every call would share.
    static IKQString* const s_statusCall = KQStringLiteral(AgentStatusRequest::ID);
    bool isStatus = call->Call()->Equals(s_statusCall);
    // Status calls are admitted even when the gate is closed; other calls throw at this point and
    // never reach the factory. The shared pass is handed to the call, so the call stays counted as
    // in progress until its answer is sent, after Execute has returned.
    auto pass = std::make_shared<RequestGate::Pass>(
        m_gate, isStatus ? RequestGate::Pass::WhenClosed::Admit : RequestGate::Pass::WhenClosed::Refuse);
    // CreateRequest throws when no creator is registered for the call name.
    if (IRequest* request = IRequestFactory::CreateRequest(call))
        request->Execute();
    // A parked poll is in progress until its answer has gone out.
    call->HoldUntilAnswered(std::move(pass));
}

void ServiceManager::NCommError(kqfoundation::base::IKQException& error)
{
    // Communication errors are only logged, at ERROR level.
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

// Static callback for the uninstall observer that is created in the constructor.
void MacRunner::Uninstall()
{
    KQLog::Info("Uninstall notification received: quitting");
    IKQRunLoop::QuitGUILoop();
}

}
