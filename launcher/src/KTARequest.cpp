/*
 * Builds, sends and reads the library's calls to the agent. KTARequest::Execute gets the control
 * service, has BuildRequest combine the call name, an optional "kta.serviceId" and the subclass's
 * AddParameters, executes the request and passes the result map to the subclass's HandleResults,
 * which copies values into caller-owned structs. RegisterForEventsRequest runs on a thread of its
 * own instead. Its Run repeats the wait call and delivers each returned event to the host
 * callback. After a failure it rebuilds the service and pauses for a growing time, until the
 * manager terminates.
 */
#include "KTARequest.h"

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/data/ValueCast.h>

#include "CStrings.h"
#include "KTAServiceManager.h"

namespace merx::servicemgr::library {

using namespace kqfoundation;

namespace {

// kStartTimeout bounds a normal service acquisition and is restored once a service is obtained.
// kRestartTimeout applies only to reconnects after a polling failure. kFirstPause is the base of
// the polling back-off.
constexpr double kStartTimeout = 120.0;
constexpr double kRestartTimeout = 3.0;
constexpr double kFirstPause = 0.1;

// Throws KQNullPtr when "status" is absent and KQBadCast when it is not a number, so no handler
// fills its output from a response without a status.
int32_t RequiredStatus(data::IKQMap* results)
{
    IKQType* value = results->Get(KQSTR("status"));
    if (!value)
        base::KQNullPtr::Throw();
    auto* number = data::ValueCast<data::IKQNumber>(value);
    if (!number)
        base::KQBadCast::Throw(typeid(data::IKQNumber), value);
    return number->IntValue();
}

}

KTARequest::KTARequest(const char* call, const char* serviceId)
    : m_call(KQStringLiteral(call))
    , m_serviceId(FromC(serviceId))
{
}

// Every call except the polling loop's reconnects passes recreate as false, reusing the existing
// control service and building one only when none exists.
ncomm::INCService* KTARequest::Service(bool recreate, double timeout)
{
    return IKTAServiceManager::Instance()->GetCtrlService(recreate, timeout);
}

// The service id is set only when one was given, and before the subclass's parameters.
ncomm::INCRequest* KTARequest::BuildRequest()
{
    ncomm::INCRequest* request = ncomm::INCRequest::Request(m_call);
    if (m_serviceId)
        request->Params()->Set(KQSTR("kta.serviceId"), m_serviceId);
    AddParameters(request->Params());
    return request;
}

// Blocks until the agent answers. Any exception from getting the service, executing or reading
// propagates before the output struct is written.
void KTARequest::Execute()
{
    ncomm::INCService* service = Service(false, kStartTimeout);
    ncomm::INCResult* result = service->Execute(BuildRequest());
    HandleResults(result->Results());
}

KTANewStatusRequest::KTANewStatusRequest(const char* call, const char* serviceId, StatusData* status)
    : KTARequest(call, serviceId)
    , m_status(status)
{
}

// Both values are read before either is stored, so a throwing read leaves the StatusData
// unchanged.
void KTANewStatusRequest::HandleResults(data::IKQMap* results)
{
    int32_t status = RequiredStatus(results);
    char* message = CopyEntryToC(results, "message");
    m_status->status = status;
    m_status->message = message;
}

ZAMStringParamsRequest::ZAMStringParamsRequest(const char* call, const char* serviceId, StatusData* status,
    std::initializer_list<Parameter> parameters)
    : KTANewStatusRequest(call, serviceId, status)
    , m_parameters(AdoptRef(data::IKQMutableMap::Create()))
{
    // A null value drops the name entirely. A repeated name keeps its last non-null value.
    for (const Parameter& parameter : parameters) {
        if (parameter.value)
            m_parameters->Set(KQStringLiteral(parameter.name), FromC(parameter.value));
    }
}

void ZAMStringParamsRequest::AddParameters(data::IKQMutableMap* params)
{
    for (auto* it = m_parameters->EntryIterator(); it->HasNext();) {
        data::IKQMap::Pair pair = it->Next();
        params->Set(pair.key, pair.value);
    }
}

ZAMConnectRequest::ZAMConnectRequest(const char* serviceId, StatusData* status, bool productCycleInfo)
    : KTANewStatusRequest("merx.zamconnect", serviceId, status)
    , m_productCycleInfo(productCycleInfo)
{
}

void ZAMConnectRequest::AddParameters(data::IKQMutableMap* params)
{
    params->Set(KQSTR("sessionid"), SessionId());
    params->Set(KQSTR("productcycleinfo"), data::IKQNumber::Int(m_productCycleInfo ? 0 : 1));
}

DispatchEventRequest::DispatchEventRequest(const char* serviceId, const EventData* event, StatusData* status)
    : KTANewStatusRequest("merx.dispatchevent", serviceId, status)
    , m_event(event)
{
}

void DispatchEventRequest::AddParameters(data::IKQMutableMap* params)
{
    // "type" and "appid" are always sent, as empty strings when null. "extensionid" and "data"
    // appear only when set, and scope is always zero.
    data::IKQMutableMap* event = data::IKQMutableMap::Map(6);
    event->Set(KQSTR("type"), FromC(m_event->type ? m_event->type : ""));
    event->Set(KQSTR("scope"), data::IKQNumber::Zero());
    event->Set(KQSTR("appid"), FromC(m_event->appid ? m_event->appid : ""));
    if (m_event->extensionid)
        event->Set(KQSTR("extensionid"), FromC(m_event->extensionid));
    if (m_event->data)
        event->Set(KQSTR("data"), FromC(m_event->data));
    event->Set(KQSTR("sessionid"), SessionId());
    params->Set(KQSTR("event"), event);
}

CheckForUpdatesRequest::CheckForUpdatesRequest(const char* serviceId, const char* url, const char* etag, UpdateExtensionsData* out)
    : KTARequest("merx.checkforupdates", serviceId)
    , m_url(FromC(url))
    , m_etag(FromC(etag))
    , m_out(out)
{
}

void CheckForUpdatesRequest::AddParameters(data::IKQMutableMap* params)
{
    if (m_etag)
        params->Set(KQSTR("etag"), m_etag);
    if (m_url)
        params->Set(KQSTR("updateurl"), m_url);
}

void CheckForUpdatesRequest::HandleResults(data::IKQMap* results)
{
    int32_t status = RequiredStatus(results);
    // The etag is copied first and is owned here until stored, hence the catch below that frees it
    // if reading the message throws.
    char* etag = CopyEntryToC(results, "etag");
    char* message = nullptr;
    try {
        message = CopyEntryToC(results, "message");
        // Without a failure text, the agent's account of the pass ("installed
        // … in …", "already current", "failed: …") is the message.
        if (!message)
            message = CopyEntryToC(results, "outcome");
    } catch (...) {
        std::free(etag);
        throw;
    }
    m_out->status = status;
    m_out->etag = etag;
    m_out->message = message;
}

// --- Event polling ---

RegisterForEventsRequest::RegisterForEventsRequest(const char* serviceId, EventCallback callback, void* context)
    : KTARequest("merx.waitforevent", serviceId)
    , m_callback(callback)
    , m_context(context)
{
}

// Returns at once. The spawned thread runs Run on this object, and the manager keeps that thread
// so that Terminate can wake and join it.
void RegisterForEventsRequest::Execute()
{
    if (!m_callback)
        base::KQIllegalArgument::Throw("RegisterForEventsRequest called without callback handler");
    data::IKQString* name = data::IKQString::Format("KTA-RegisterForEventsRequest-%d", system::IKQEnvironment::Instance()->ProcessId());
    thread::IKQThread* thread = thread::IKQThread::Spawn(this, name, 0, false);
    IKTAServiceManager::Instance()->SetEventThread(thread);
}

ncomm::INCService* RegisterForEventsRequest::Service(bool recreate, double timeout)
{
    ncomm::INCService* service = KTARequest::Service(recreate, timeout);
    // Obtained: the next failure starts counting afresh.
    m_recreate = false;
    m_startTimeout = kStartTimeout;
    return service;
}

void RegisterForEventsRequest::AddParameters(data::IKQMutableMap* params)
{
    params->Set(KQSTR("sessionid"), SessionId());
}

// "message" and "event" are optional here, but when present they must be a string and a list, else
// KQBadCast is thrown. Deliver uses the kept values.
void RegisterForEventsRequest::HandleResults(data::IKQMap* results)
{
    m_status = RequiredStatus(results);
    IKQType* message = results->Get(KQSTR("message"));
    if (message && !data::ValueCast<data::IKQString>(message))
        base::KQBadCast::Throw(typeid(data::IKQString), message);
    m_message = static_cast<data::IKQString*>(message);
    IKQType* events = results->Get(KQSTR("event"));
    if (events && !data::ValueCast<data::IKQList>(events))
        base::KQBadCast::Throw(typeid(data::IKQList), events);
    m_events = static_cast<data::IKQList*>(events);
}

// A non-map element throws KQBadCast, and the remaining events are not delivered.
void RegisterForEventsRequest::Deliver()
{
    if (!m_events)
        return;
    IKTAServiceManager* manager = IKTAServiceManager::Instance();
    for (int32_t i = 0; i < m_events->Count(); ++i) {
        // Terminate2, or the process's exit, may come from an earlier callback.
        if (manager->IsTerminating())
            return;
        IKQType* element = m_events->Get(i);
        auto* event = data::ValueCast<data::IKQMap>(element);
        if (!event)
            base::KQBadCast::Throw(typeid(data::IKQMap), element);
        EventData& data = m_delivering;
        // Cleared before copying, so fields not yet copied are null when FreeEventData runs after
        // a failed copy.
        data = {};
        try {
            data.type = CopyEntryToC(event, "type");
            data.appid = CopyEntryToC(event, "appid");
            data.extensionid = CopyEntryToC(event, "extensionid");
            data.data = CopyEntryToC(event, "data");
            data.message = CopyToC(m_message);
        } catch (...) {
            FreeEventData(&data);
            throw;
        }
        data.scope = 0;
        data.status = m_status;
        m_callback(m_context, &data);
    }
}

// Returning false, when the manager is already terminating, ends the polling loop. Otherwise the
// wait lasts the given seconds or until StopWithoutWaiting notifies this thread's pause key.
bool RegisterForEventsRequest::PauseAfterFailure(double seconds)
{
    // Checked under the monitor Terminate notifies on, so its wake-up cannot
    // slip in between the check and the wait.
    thread::KQSynchronized pause(KTAServiceManager::PauseKey(thread::IKQThread::Self()));
    if (IKTAServiceManager::Instance()->IsTerminating())
        return false;
    pause.WaitFor(seconds);
    return true;
}

void RegisterForEventsRequest::Run()
{
    IKTAServiceManager* manager = IKTAServiceManager::Instance();
    // After each failure, attempt grows by one and pause grows by 10 (library exception) or 5 (any
    // other) times attempt. For example, two library failures in a row pause 0.1 + 20 = 20.1 s,
    // then 20.1 + 30 = 50.1 s. Obtaining a service resets both.
    double pause = kFirstPause;
    int attempt = 1;
    while (!manager->IsTerminating()) {
        bool isLibraryError = true;
        try {
            base::AutoReleasePoolScope pool;
            ncomm::INCService* service = Service(m_recreate, m_startTimeout);
            pause = kFirstPause;
            attempt = 1;
            HandleResults(service->Execute(BuildRequest())->Results());
            Deliver();
            m_events.Reset();
            continue;
        } catch (base::IKQException& error) {
            // Terminate2 aborts the wait in progress on purpose: no error then.
            if (!manager->IsTerminating())
                error.Log(util::IKQLog::ERROR);
        } catch (...) {
            isLibraryError = false;
        }
        m_events.Reset();
        // The next pass discards the service and rebuilds it with kRestartTimeout.
        m_recreate = true;
        m_startTimeout = kRestartTimeout;
        ++attempt;
        pause += (isLibraryError ? 10.0 : 5.0) * attempt;
        if (!PauseAfterFailure(pause))
            break;
    }
}

}
