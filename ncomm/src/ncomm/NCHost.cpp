/*
 * Runs the host side of the protocol by giving each channel a Worker that reads requests and hands
 * them to the delegate. A channel can be served on the caller's thread, on a thread of its own,
 * or, when a channel server accepts it, by the shared Loop. Each Worker counts itself in
 * m_connections while it lives, so Run over a list and WaitForBackgroundThreads can block until
 * every connection has closed. Every request passes through ExecuteRequest.
 */
#include <kqfoundation/ncomm/NCHost.h>
#include "NCHostLoop.h"
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQChannel.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace kqfoundation::ncomm {

namespace {
// Numbers the background workers of the whole process: 1, 2, …
std::atomic<int> g_workerNumber { 0 };
}

INCHost* INCHost::Host(IDelegate* delegate)
{
    base::KQAssert::CheckNotNull(delegate);
    return KQAutoRelease<INCHost>(new NCHost(delegate));
}

data::IKQString* INCHost::PingCall()
{
    return KQSTR("NCOMM_PING");
}

NCHost::NCHost(IDelegate* delegate)
    : m_delegate(delegate)
{
}

NCHost::~NCHost() = default;

int NCHost::NextThreadNumber()
{
    return ++g_workerNumber;
}

void NCHost::Run(io::IKQChannel* channel)
{
    base::KQAssert::CheckNotNull(channel);
    auto worker = AdoptRef(new Worker(this, channel));
    worker->Run();
}

thread::IKQThread* NCHost::RunInBackground(io::IKQChannel* channel)
{
    base::KQAssert::CheckNotNull(channel);
    int number = NextThreadNumber();
    auto worker = AdoptRef(new Worker(this, channel));
    // The spawned thread holds the worker, and the connection stays counted until that worker is
    // destroyed.
    return thread::IKQThread::Spawn(worker, data::IKQString::Format("NCHost[%@ - %d]", m_delegate.Get(), number), 0, true);
}

void NCHost::Run(data::IKQList* channels)
{
    base::KQAssert::CheckNotNull(channels);
    {
        base::AutoReleasePoolScope pool;
        auto channelAt = [channels](int32_t index) {
            auto* channel = dynamic_cast<io::IKQChannel*>(channels->Get(index));
            if (!channel)
                base::KQBadCast::Throw(typeid(io::IKQChannel), channels->Get(index));
            return channel;
        };
        // Channels from index 1 on get background threads first, because serving channel 0 here
        // blocks until it ends; a list of three channels starts two threads and serves the first
        // one here.
        for (int32_t i = 1; i < channels->Count(); ++i)
            RunInBackground(channelAt(i));
        if (channels->Count() > 0)
            Run(channelAt(0));
    }
    // Returns only once m_connections is zero, which includes the background workers started
    // above.
    WaitForBackgroundThreads();
}

thread::IKQThread* NCHost::RunAsServer(io::IKQChannelServer* server)
{
    base::KQAssert::CheckNotNull(server);
    auto runnable = AdoptRef(new Server(this, server));
    return thread::IKQThread::Spawn(runnable, data::IKQString::Format("NCHost[%@ - %@]", m_delegate.Get(), server), 0, true);
}

int NCHost::ConnectionCount()
{
    thread::KQSynchronized sync(this);
    return m_connections;
}

void NCHost::WaitForBackgroundThreads()
{
    thread::KQSynchronized sync(this);
    // Looped because a wake-up alone does not prove the count is zero; RemoveConnection notifies
    // only when it reaches zero.
    while (m_connections > 0)
        sync.Wait();
}

void NCHost::AddConnection()
{
    thread::KQSynchronized sync(this);
    ++m_connections;
}

void NCHost::RemoveConnection()
{
    thread::KQSynchronized sync(this);
    if (--m_connections == 0)
        sync.NotifyAll();
}

NCHost::Loop* NCHost::SharedLoop()
{
    std::lock_guard guard(m_loopLock);
    if (!m_loop)
        m_loop = AdoptRef(new Loop(m_delegate));
    return m_loop.Get();
}

void NCHost::Serve(io::IKQChannel* channel)
{
    // A channel without an OS handle cannot be watched by the loop's readiness queue, so it gets a
    // thread of its own.
    if (channel->OSHandle() < 0) {
        RunInBackground(channel);
        return;
    }
    auto worker = AdoptRef(new Worker(this, channel));
    // Start has already reported any failure to open; the worker is then dropped here, which
    // closes its channel.
    if (worker->Start())
        SharedLoop()->Serve(worker);
}

void NCHost::ExecuteRequest(IRequest* request)
{
    // Ping calls succeed with empty results and never reach the delegate.
    if (request->Call()->Equals(PingCall()))
        return;
    try {
        m_delegate->Execute(request);
    } catch (const base::KQAbort&) {
        throw;
    } catch (base::IKQException& error) {
        request->Fail(error);
    }
}

// --- Server ---

NCHost::Server::Server(NCHost* host, io::IKQChannelServer* server)
    : m_host(host)
    , m_server(server)
{
}

void NCHost::Server::Run()
{
    while (m_server->IsOpen())
        Accept();
}

void NCHost::Server::Accept()
{
    base::AutoReleasePoolScope pool;
    try {
        io::IKQChannel* channel = m_server->Accept();
        m_host->Serve(channel);
    } catch (base::IKQException& error) {
        // Closing the server is how the accept loop ends: nothing to report.
        if (!m_server->IsOpen())
            return;
        error.Log(util::IKQLog::ERROR);
    }
}

}
