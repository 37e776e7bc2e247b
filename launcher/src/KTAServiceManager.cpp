#include "KTAServiceManager.h"

#include <ctime>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/ncomm/DriveChannelFactories.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace merx::servicemgr::library {

using namespace kqfoundation;
using ncomm::DriveChannelFactories;
using ncomm::INCService;

namespace {

constexpr int kCtrlConnections = 5;
constexpr int kServiceConnections = 2;

// Built at load, released at exit (which terminates the manager).
struct LibraryState {
    Ref<data::IKQString> sessionId;
    Ref<KTAServiceManager> manager;

    LibraryState()
    {
        base::AutoReleasePoolScope pool;
        sessionId = AdoptRef(data::IKQString::CreateWithFormat("%d.%ld",
            system::IKQEnvironment::Instance()->ProcessId(), static_cast<long>(std::time(nullptr))));
        manager = AdoptRef(new KTAServiceManager());
    }
    ~LibraryState()
    {
        try {
            base::AutoReleasePoolScope pool;
            manager.Reset();
        } catch (...) {
        }
    }
};

LibraryState& State()
{
    static LibraryState s_state;
    return s_state;
}

// Touch the state at load, as the library's static initialisation.
[[maybe_unused]] const LibraryState& g_loaded = State();

}

IKTAServiceManager* IKTAServiceManager::Instance()
{
    return State().manager.Get();
}

data::IKQString* SessionId()
{
    return State().sessionId.Get();
}

data::IKQList* LaunchArguments()
{
    data::IKQString* parameter = system::IKQEnvironment::Instance()->Get(KQSTR("talvo-kta.launchparam"), nullptr);
    data::IKQMutableList* arguments = data::IKQMutableList::List(1);
    arguments->Add(parameter ? parameter : KQSTR("-launchedbymerx"));
    return arguments;
}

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
}

void KTAServiceManager::Terminate()
{
    m_terminating = 1;
    {
        thread::KQSynchronized sync(this);
        if (m_service) {
            Ref<INCService> service = std::move(m_service);
            service->Dispose(true);
        }
    }
    Ref<thread::IKQThread> eventThread;
    {
        thread::KQSynchronized sync(this);
        eventThread = m_eventThread;
    }
    if (eventThread) {
        thread::KQSynchronized pause(PauseKey(eventThread));
        pause.NotifyAll();
    }
    {
        thread::KQSynchronized sync(this);
        if (m_ctrlService) {
            Ref<INCService> service = std::move(m_ctrlService);
            service->Dispose(true);
        }
    }
    if (eventThread) {
        eventThread->JoinUntilThreadTerminates();
        thread::KQSynchronized sync(this);
        if (m_eventThread == eventThread)
            m_eventThread.Reset();
    }
}

}
