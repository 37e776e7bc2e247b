#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/base/KQException.h>

#include <cmath>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/system/IKQProcess.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace kqfoundation::ncomm {

INCChannelFactory* INCChannelFactory::PipeFactory(data::IKQString* name)
{
    base::KQAssert::CheckNotNull(name);
    return KQAutoRelease<INCChannelFactory>(new ncomm::PipeFactory(name));
}

INCChannelFactory* INCChannelFactory::AgentLauncher(data::IKQString* executable, data::IKQList* arguments,
    INCChannelFactory* factory, double timeout)
{
    base::KQAssert::CheckNotNull(executable);
    base::KQAssert::CheckNotNull(arguments);
    base::KQAssert::CheckNotNull(factory);
    if (!(timeout > 0))
        base::KQIllegalArgument::Throw("Bad timeout value: %f", timeout);
    return KQAutoRelease<INCChannelFactory>(new ncomm::AgentLauncher(executable, arguments, factory, timeout));
}

PipeFactory::PipeFactory(data::IKQString* name)
    : m_name(AdoptRef(name->Copy()))
{
}

io::IKQChannel* PipeFactory::Connect()
{
    return io::IKQNamedPipe::StreamPipe(m_name, 3, 0, 0);
}

AgentLauncher::AgentLauncher(data::IKQString* executable, data::IKQList* arguments, INCChannelFactory* factory, double timeout)
    : m_executable(AdoptRef(executable->Copy()))
    , m_arguments(AdoptRef(arguments->Copy()))
    , m_factory(factory)
    , m_timeout(timeout)
{
}

io::IKQChannel* AgentLauncher::TryConnect()
{
    try {
        return m_factory->Connect();
    } catch (const base::IKQException&) {
        return nullptr; // Nobody answers yet.
    }
}

io::IKQChannel* AgentLauncher::Connect()
{
    // One caller at a time, so that concurrent callers start the agent once.
    thread::KQSynchronized sync(this);
    if (io::IKQChannel* channel = TryConnect())
        return channel;
    system::IKQProcess::Detach(m_executable, m_arguments);
    int attempts = static_cast<int>(m_timeout);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        thread::IKQThread::Sleep(1.0);
        if (io::IKQChannel* channel = TryConnect())
            return channel;
    }
    return m_factory->Connect();
}

}
