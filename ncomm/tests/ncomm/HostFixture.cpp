/*
 * Implements the scripted delegate the host tests talk to, and the fixture that runs a host on a
 * pipe named ctrl in the temporary folder. Execute picks its behaviour from the call's name. Its
 * blocking and parking branches share state with Unblock, WaitForBlocked and WaitForParked,
 * guarded by the object's monitor and by lock. TearDown releases blocked calls and drains the test
 * body's pool before waiting for the host to report no connections.
 */
#include "HostFixture.h"

#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/util/KQLog.h>

using namespace kqfoundation;

namespace kqtest {

data::IKQString* ScriptedDelegate::Id()
{
    return KQSTR("ScriptedDelegate");
}

void ScriptedDelegate::Execute(ncomm::INCHost::IRequest* request)
{
    // Counted before dispatch, so failing and unknown calls count too.
    ++executed;
    std::string call = Text(request->Call());
    data::IKQMap* params = request->Params();
    data::IKQMutableMap* results = request->Results();
    if (call == "echo") {
        for (auto* it = params->EntryIterator(); it->HasNext();) {
            auto pair = it->Next();
            results->Set(pair.key, pair.value);
        }
    } else if (call == "fail") {
        // A missing or non-string parameter casts to null, which is passed on unchanged.
        ncomm::NCException::Throw(dynamic_cast<data::IKQString*>(params->Get(KQSTR("reason"))),
            dynamic_cast<data::IKQString*>(params->Get(KQSTR("message"))));
    } else if (call == "failplain") {
        results->Set(KQSTR("partial"), data::IKQBool::True());
        base::KQIllegalState::Throw("plain failure");
    } else if (call == "progress") {
        int count = dynamic_cast<data::IKQNumber*>(params->Get(KQSTR("count")))->IntValue();
        for (int i = 1; i <= count; ++i) {
            // Fractions run from 1/count to 1: count 4 reports 0.25, 0.5, 0.75, 1. The mere
            // presence of pause adds 250 ms after each step.
            request->SetProgress(data::IKQString::Format("step %d", i), static_cast<double>(i) / count);
            if (params->Get(KQSTR("pause")))
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        results->Set(KQSTR("done"), data::IKQBool::True());
    } else if (call == "sleep") {
        int ms = dynamic_cast<data::IKQNumber*>(params->Get(KQSTR("ms")))->IntValue();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        results->Set(KQSTR("slept"), data::IKQBool::True());
    } else if (call == "park") {
        request->Park();
        std::lock_guard guard(lock);
        // Kept under lock, since the test thread reads parked through WaitForParked.
        parked.push_back(kqfoundation::Ref<ncomm::INCHost::IRequest>(request));
    } else if (call == "abort") {
        base::KQAbort::Throw("stop");
    } else if (call == "block") {
        thread::KQSynchronized sync(this);
        ++blocked;
        // Waits with a 50 ms bound and rechecks the flag, which Unblock sets under this same
        // monitor.
        while (!m_released)
            sync.WaitFor(0.05);
        --blocked;
        results->Set(KQSTR("unblocked"), data::IKQBool::True());
    } else {
        base::KQUnsupportedOperation::Throw("No such call '%@'", request->Call());
    }
}

void ScriptedDelegate::NCommError(base::IKQException& error)
{
    std::lock_guard guard(lock);
    errorTexts.push_back(Text(error.What()));
    ++errors;
}

void ScriptedDelegate::Unblock()
{
    thread::KQSynchronized sync(this);
    m_released = true;
    sync.NotifyAll();
}

bool ScriptedDelegate::WaitForBlocked(int count)
{
    return WaitUntil([&] { return blocked.load() >= count; });
}

Ref<ncomm::INCHost::IRequest> ScriptedDelegate::WaitForParked()
{
    auto anyParked = [&] {
        std::lock_guard guard(lock);
        return !parked.empty();
    };
    if (!WaitUntil(anyParked))
        return {};
    std::lock_guard guard(lock);
    // Returns the first parked call; later ones stay in the list.
    return parked.front();
}

void HostFixture::SetUp()
{
    m_delegate = AdoptRef(new ScriptedDelegate());
    m_host = ncomm::INCHost::Host(m_delegate);
    m_server = io::IKQPipeServer::StreamServer(PipeName(), 1024, 1024);
    m_host->RunAsServer(m_server);
    m_bodyPool = base::IKQAutoReleasePool::Create();
}

void HostFixture::TearDown()
{
    // Unblocks first so workers stuck in block can finish. Then the body pool is drained, closing
    // services the test autoreleased, and the server stops taking connections before the wait for
    // zero.
    m_delegate->Unblock();
    m_bodyPool->Dispose();
    m_server->Close();
    // Workers end when their clients go; wait for them so nothing outlives the test.
    WaitForConnections(0);
}

data::IKQString* HostFixture::PipeName() const
{
    return data::IKQString::UTF8String(m_dir.File("ctrl").c_str());
}

ncomm::INCService* HostFixture::NewService(int maxConnections, int maxRequests)
{
    return ncomm::INCService::Service(ncomm::INCChannelFactory::PipeFactory(PipeName()), maxConnections, maxRequests);
}

io::IKQChannel* HostFixture::RawPipe() const
{
    return io::IKQNamedPipe::StreamPipe(PipeName(), 3, 0, 0);
}

bool HostFixture::WaitForConnections(int count)
{
    return WaitUntil([&] { return m_host->ConnectionCount() == count; });
}

}
