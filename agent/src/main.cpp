// The agent program: one per user, started on demand by the client library.

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <talvo_kta/ServiceManager.h>

#include "../platform/AgentProcess.h"

using namespace kqfoundation;

namespace {

// The single-instance lock: "<runtime dir>/com.talvo.kta.ZVServiceManager.4-<user>.lock".
std::string InstanceLockPath()
{
    base::AutoReleasePoolScope pool;
    return ambry::IKQDriveSupport::GetDorInstance()->InstanceLockName()->UTF8String();
}

// SIGTERM and SIGINT end the agent like an idle check would: the main loop
// quits, the pipe server closes and removes its socket file.
void QuitOnSignal()
{
    system::IKQRunLoop::QuitGUILoop();
}

}

int main(int, char**)
{
    talvo_kta::platform::PrepareAgentProcess();
    talvo_kta::platform::WatchTerminationSignals(QuitOnSignal);
    base::AutoReleasePoolScope pool;
    try {
        system::IKQEnvironment* environment = system::IKQEnvironment::Instance();
        // The base directory: the install folder above bin/.
        environment->SetWorkingDirectory(
            io::IKQPath::Concat(io::IKQPath::Directory(environment->MainExecutable()), KQSTR("..")));
        talvo_kta::platform::InstanceLock lock = talvo_kta::platform::InstanceLock::Acquire(InstanceLockPath());
        if (!lock.IsHeld()) {
            if (lock.Error() != 0)
                system::PosixError::Throw("open", lock.Error());
            return 0; // Another agent of this user is running.
        }
        talvo_kta::IServiceManager::Instance()->Run();
    } catch (base::IKQException& error) {
        error.Log(util::IKQLog::ERROR);
        return 1;
    }
    return 0;
}
