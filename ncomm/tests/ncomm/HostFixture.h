#pragma once
// A messaging host serving a scripted delegate on a pipe in a temporary
// folder, and clients for it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/ncomm/INCService.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/thread/KQSynchronized.h>

namespace kqtest {

// Answers calls by name:
//   "echo"       results = the parameters
//   "fail"       NCException(params "reason", params "message")
//   "failplain"  KQIllegalState "plain failure", after writing a result entry
//   "progress"   params "count" progress reports, then {"done": true}
//   "sleep"      waits params "ms" milliseconds, then {"slept": true}
//   "abort"      KQAbort "stop"
//   "block"      waits until Unblock(), then {"unblocked": true}
//   "park"       parks the call (kept in `parked`), to be answered by the test
class ScriptedDelegate final : public kqfoundation::ncomm::INCHost::IDelegate {
public:
    kqfoundation::data::IKQString* Id() override;
    void ThreadAttach() override { ++attached; }
    void Execute(kqfoundation::ncomm::INCHost::IRequest* request) override;
    void ThreadDetach() override { ++detached; }
    void NCommError(kqfoundation::base::IKQException& error) override;

    void Unblock();
    // Waits (bounded) until `count` calls are blocked.
    bool WaitForBlocked(int count);
    // Waits (bounded) until a call is parked: the first parked call, null
    // when none came.
    kqfoundation::Ref<kqfoundation::ncomm::INCHost::IRequest> WaitForParked();

    std::atomic<int> executed { 0 };
    std::atomic<int> attached { 0 };
    std::atomic<int> detached { 0 };
    std::atomic<int> errors { 0 };
    std::atomic<int> blocked { 0 };
    std::mutex lock;
    std::vector<std::string> errorTexts;
    std::vector<kqfoundation::Ref<kqfoundation::ncomm::INCHost::IRequest>> parked; // Guarded by `lock`.

private:
    bool m_released = false;
};

class HostFixture : public PoolTest {
protected:
    void SetUp() override;
    void TearDown() override;

    kqfoundation::data::IKQString* PipeName() const;
    kqfoundation::ncomm::INCService* NewService(int maxConnections, int maxRequests);
    // A raw pipe to the host, for speaking the protocol by hand.
    kqfoundation::io::IKQChannel* RawPipe() const;
    // Waits (bounded) until the host's connection count reaches `count`.
    bool WaitForConnections(int count);

    TempDir m_dir;
    // The test body's own pool, drained before TearDown waits for the host's
    // workers: services the test autoreleased close their connections then.
    kqfoundation::base::IKQAutoReleasePool* m_bodyPool = nullptr;
    kqfoundation::Ref<ScriptedDelegate> m_delegate;
    kqfoundation::Ref<kqfoundation::ncomm::INCHost> m_host;
    kqfoundation::Ref<kqfoundation::io::IKQPipeServer> m_server;
};

}
