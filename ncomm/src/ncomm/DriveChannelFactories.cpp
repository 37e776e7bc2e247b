/*
 * Builds channel factories for a drive. The plain factory connects to a named pipe. The launching
 * factory wraps that pipe factory with the drive's agent executable, the given arguments, a
 * time-out and the drive's instance lock name. The overloads that take a drive read the pipe name
 * from it and pass it to the overloads that take a name.
 */
#include <kqfoundation/ncomm/DriveChannelFactories.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::ncomm {

INCChannelFactory* DriveChannelFactories::NewChannelFactory(ambry::IKQDriveSupport* drive)
{
    base::KQAssert::CheckNotNull(drive);
    return NewChannelFactory(drive->PipeName());
}

INCChannelFactory* DriveChannelFactories::NewChannelFactory(data::IKQString* pipeName)
{
    return INCChannelFactory::PipeFactory(pipeName);
}

INCChannelFactory* DriveChannelFactories::NewLaunchingChannelFactory(ambry::IKQDriveSupport* drive, data::IKQList* arguments)
{
    base::KQAssert::CheckNotNull(drive);
    // Uses the default kLaunchTimeout with the drive's own pipe name.
    return NewLaunchingChannelFactory(drive, drive->PipeName(), arguments, kLaunchTimeout);
}

INCChannelFactory* DriveChannelFactories::NewLaunchingChannelFactory(ambry::IKQDriveSupport* drive,
    data::IKQString* pipeName, data::IKQList* arguments, double timeout)
{
    base::KQAssert::CheckNotNull(drive);
    util::KQLog::Info("get service manager executable name");
    return INCChannelFactory::AgentLauncher(drive->AgentExecutable(), arguments, NewChannelFactory(pipeName), timeout,
        drive->InstanceLockName());
}

}
