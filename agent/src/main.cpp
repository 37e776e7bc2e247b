// The agent program: one per user, started on demand by the client library.

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/util/KQLog.h>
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

// An agent that is quitting (idle, or retiring for a new program) has
// removed its pipe already but holds the lock until its process ends, a
// moment later. A client calling in that moment starts us and then only
// waits for an answer: so wait that moment out before giving way.
constexpr int kInstanceLockAttempts = 50;
constexpr double kInstanceLockPause = 0.1;

talvo_kta::platform::InstanceLock AcquireInstanceLock(const std::string& path)
{
    for (int attempt = 1;; ++attempt) {
        talvo_kta::platform::InstanceLock lock = talvo_kta::platform::InstanceLock::Acquire(path);
        if (lock.IsHeld() || lock.Error() != 0 || attempt == kInstanceLockAttempts)
            return lock;
        if (attempt == 1) {
            // The host that started us may be reading our output until it
            // ends: let go of it now, as the winner does once it logs to its
            // file, not only when we give way seconds later.
            system::IKQEnvironment* environment = system::IKQEnvironment::Instance();
            environment->RedirectStdError(environment->NullDevice(), KQSTR("a"));
            environment->RedirectStdOutput(environment->NullDevice(), KQSTR("a"));
        }
        thread::IKQThread::Sleep(kInstanceLockPause);
    }
}

// SIGTERM and SIGINT end the agent like an idle check would: the main loop
// quits, the pipe server closes and removes its socket file.
void QuitOnSignal(const char* signalName)
{
    base::AutoReleasePoolScope pool;
    util::KQLog::Info("%s received: quitting", signalName);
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
        talvo_kta::platform::InstanceLock lock = AcquireInstanceLock(InstanceLockPath());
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
