/*
 * Creates the public channel factories. PipeFactory connects to a named Unix socket on each call,
 * and AgentLauncher wraps another factory. Arguments are checked here, so the constructors take
 * them as non-null.
 */
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/ncomm/AgentLauncher.h>

namespace kqfoundation::ncomm {

INCChannelFactory* INCChannelFactory::PipeFactory(data::IKQString* name)
{
    base::KQAssert::CheckNotNull(name);
    return KQAutoRelease<INCChannelFactory>(new ncomm::PipeFactory(name));
}

INCChannelFactory* INCChannelFactory::AgentLauncher(data::IKQString* executable, data::IKQList* arguments,
    INCChannelFactory* factory, double timeout, data::IKQString* instanceLock)
{
    base::KQAssert::CheckNotNull(executable);
    base::KQAssert::CheckNotNull(arguments);
    base::KQAssert::CheckNotNull(factory);
    // Written as !(timeout > 0) so that NaN is rejected as well as zero and negative values.
    if (!(timeout > 0))
        base::KQIllegalArgument::Throw("Bad timeout value: %f", timeout);
    return KQAutoRelease<INCChannelFactory>(new ncomm::AgentLauncher(executable, arguments, factory, timeout, instanceLock));
}

PipeFactory::PipeFactory(data::IKQString* name)
    : m_name(AdoptRef(name->Copy()))
{
}

io::IKQChannel* PipeFactory::Connect()
{
    // BSDNamedPipe ignores the mode 3. The zero buffer sizes keep the system defaults.
    return io::IKQNamedPipe::StreamPipe(m_name, 3, 0, 0);
}

}
