/*
 * Holds one request's state on the host: the call, its params, the result map the delegate fills,
 * and the parking state. Any thread can answer a parked request later with SendPrepared.
 * m_parkLock orders parking, answering and Detach, which the worker calls when its connection
 * ends. Tokens given to HoldUntilAnswered are let go once the answer is sent or the request is
 * detached.
 */
#include <kqfoundation/ncomm/NCHost.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/util/IKQDate.h>

namespace kqfoundation::ncomm {

namespace {
// Progress reports of one request go out at most this often.
constexpr double kProgressInterval = 0.2;
}

NCHost::Request::Request(Worker* worker, data::IKQString* call, data::IKQMap* params)
    : m_worker(worker)
    , m_call(AdoptRef(call->Copy()))
    , m_params(params)
    , m_results(AdoptRef(data::IKQMutableMap::Create()))
    , m_taskname(KQSTR(""))
{
}

INCHost* NCHost::Request::Host()
{
    return m_worker->Host();
}

void NCHost::Request::Fail(base::IKQException& error)
{
    auto* remote = dynamic_cast<NCException*>(&error);
    // An NCException keeps the reason it carried; any other exception reports its class name as
    // the reason.
    Ref<data::IKQString> reason = remote ? Ref<data::IKQString>(remote->Reason()) : Ref<data::IKQString>(error.ClassName());
    Ref<data::IKQString> message(error.What());
    m_results->Clear();
    m_results->Set(KQSTR("errReason"), reason);
    m_results->Set(KQSTR("errWhy"), message);
    m_succeeded = false;
}

void NCHost::Request::Park()
{
    std::lock_guard guard(m_parkLock);
    m_parked = true;
}

bool NCHost::Request::SendPrepared(const PreparedAnswer& answer)
{
    base::KQAssert::CheckNotNull(answer.get());
    // held is declared before the guard, so the tokens are destroyed after m_parkLock is released.
    std::vector<std::shared_ptr<void>> held; // Let go once unlocked.
    std::lock_guard guard(m_parkLock);
    // A parked request is answered at most once, and never after its connection has gone.
    if (!m_parked || m_answered || m_detached)
        return false;
    m_answered = true;
    held.swap(m_held);
    // True only when every byte of the prepared answer was sent.
    return m_worker->SendNow(answer->data(), answer->size()) == answer->size();
}

void NCHost::Request::HoldUntilAnswered(std::shared_ptr<void> token)
{
    std::lock_guard guard(m_parkLock);
    if (m_parked && !m_answered && !m_detached)
        m_held.push_back(std::move(token));
}

bool NCHost::Request::Parked()
{
    std::lock_guard guard(m_parkLock);
    return m_parked;
}

bool NCHost::Request::Answered()
{
    std::lock_guard guard(m_parkLock);
    return m_answered;
}

void NCHost::Request::Detach()
{
    std::vector<std::shared_ptr<void>> held;
    std::lock_guard guard(m_parkLock);
    m_detached = true;
    m_worker = nullptr;
    held.swap(m_held);
}

void NCHost::Request::SetProgress(data::IKQString* taskname, double value)
{
    base::KQAssert::CheckNotNull(taskname);
    if (!(value >= 0.0 && value <= 1.0))
        base::KQIllegalArgument::Throw("NComm: Bad progress value: %f", value);
    // Skips the copy when the same string object is passed again.
    if (taskname != m_taskname.Get())
        m_taskname = AdoptRef(taskname->Copy());
    m_progress = value;
    double now = util::IKQDate::Now();
    // Reports are throttled: after one is sent at time t, a call at t+0.1 only updates the stored
    // values, while a call at t+0.25 sends again.
    if (now - m_lastProgressTime > kProgressInterval) {
        m_lastProgressTime = now;
        m_worker->SendProgress(this, m_taskname, m_progress);
    }
}

}
