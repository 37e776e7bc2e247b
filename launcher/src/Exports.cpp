// The exported C interface. Every function but the release functions runs in
// an autorelease pool of its own; no exception ever leaves one of them.

#include <cstdlib>
#include <cstring>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/thread/IKQThread.h>

#include "CStrings.h"
#include "Invocation.h"
#include "KTARequest.h"
#include "KTAServiceManager.h"
#include "ProcessState.h"

// Gives each function below C linkage and default symbol visibility, so hosts link against the
// plain names.
#define OSTREL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kqfoundation;
using namespace merx::servicemgr::library;

namespace {

// Runs `call`; a library exception is logged, any exception reported as false.
template<class Call> bool Guarded(Call call)
{
    // The outer try also catches anything thrown while the pool scope is built or torn down, so
    // nothing escapes. The inner catch logs library exceptions before the call reports false.
    try {
        base::AutoReleasePoolScope pool;
        try {
            call();
            return true;
        } catch (base::IKQException& error) {
            error.Log(util::IKQLog::ERROR);
        }
    } catch (...) {
    }
    return false;
}

// Shared by the identity calls whose parameters are all strings. On failure it frees any message
// the request had already stored and sets failed, so the caller never gets a half-filled result.
StatusData StatusCall(const char* call, const char* serviceId, std::initializer_list<Parameter> parameters)
{
    StatusData status {};
    if (!Guarded([&] { ZAMStringParamsRequest(call, serviceId, &status, parameters).Execute(); })) {
        FreeStatusData(&status);
        status.failed = 1;
    }
    return status;
}

}

OSTREL_EXPORT int CheckForUpdates(const char* serviceId, const char* updateUrl, const char* etag, UpdateExtensionsData* out)
{
    // A null `out` returns 0 and touches nothing, since there is nowhere to record the failure.
    if (!out)
        return 0;
    bool completed = Guarded([&] {
        auto request = AdoptRef(new CheckForUpdatesRequest(serviceId, updateUrl, etag, out));
        request->Execute();
    });
    if (!completed)
        out->status = 1;
    return completed ? 1 : 0;
}

OSTREL_EXPORT int DispatchEvent(const char* serviceId, const EventData* event, StatusData* status)
{
    if (!status)
        return 0;
    // A null event short-circuits: no request is made and the call reports failure like any other.
    bool completed = event && Guarded([&] {
        auto request = AdoptRef(new DispatchEventRequest(serviceId, event, status));
        request->Execute();
    });
    if (!completed)
        status->failed = 1;
    return completed ? 1 : 0;
}

OSTREL_EXPORT int RegisterForEvents(const char* serviceId, EventCallback callback, void* context, StatusData* status)
{
    bool started = Guarded([&] {
        EndBeforeTheHostsStatics();
        auto request = AdoptRef(new RegisterForEventsRequest(serviceId, callback, context));
        request->Execute();
    });
    // Here `status` is optional, unlike in DispatchEvent, where a null status returns 0 at once.
    if (!started && status)
        status->failed = 1;
    return started ? 1 : 0;
}

OSTREL_EXPORT StatusData ZAMConnect(const char* serviceId, bool productCycleInfo)
{
    StatusData status {};
    // This call does not go through StatusCall because its parameter is a bool, not a string.
    if (!Guarded([&] { AdoptRef(new ZAMConnectRequest(serviceId, &status, productCycleInfo))->Execute(); })) {
        FreeStatusData(&status);
        status.failed = 1;
    }
    return status;
}

OSTREL_EXPORT StatusData ZAMDisconnect(const char* serviceId, const char* reference)
{
    return StatusCall("merx.zamdisconnect", serviceId, { { "zamref", reference } });
}

OSTREL_EXPORT StatusData ZAMFetchAccessToken(const char* serviceId, const char* reference, const char* clientId,
    const char* clientSecret, const char* userAccountGuid, const char* serviceAccountGuid, const char* scope)
{
    return StatusCall("merx.zamfetchaccesstoken", serviceId,
        { { "zamref", reference }, { "clientid", clientId }, { "clientsecret", clientSecret },
            { "useraccountguid", userAccountGuid }, { "serviceaccountguid", serviceAccountGuid }, { "zamscope", scope } });
}

OSTREL_EXPORT StatusData ZAMFetchAccounts(const char* serviceId, const char* reference, const char* clientId)
{
    return StatusCall("merx.zamfetchaccounts", serviceId, { { "zamref", reference }, { "clientid", clientId } });
}

OSTREL_EXPORT StatusData ZAMSetProxyCredentials(const char* serviceId, const char* proxyUserName, const char* proxyPassword)
{
    return StatusCall("merx.zamsetproxycredentials", serviceId,
        { { "proxyusername", proxyUserName }, { "proxypassword", proxyPassword } });
}

OSTREL_EXPORT char* Invoke(const char* serviceId, const char* function, const char* request)
{
    char* response = nullptr;
    // The result is null both on failure and when the answer has no "response" entry, since
    // CopyToC maps null to null.
    Guarded([&] { response = CopyToC(ExecuteInvoke(BuildInvokeRequest(serviceId, function, request))); });
    return response;
}

OSTREL_EXPORT char* InvokeAsync(InvokeCallback callback, const char* serviceId, const char* function, const char* request)
{
    char* token = nullptr;
    Guarded([&] {
        if (!callback)
            base::KQIllegalArgument::Throw("InvokeAsync called without callback handler");
        EndBeforeTheHostsStatics();
        ncomm::INCRequest* invoke = BuildInvokeRequest(serviceId, function, request);
        data::IKQString* next = NextAsyncToken();
        // The token travels inside the request's parameters. AsyncRunnable reads it back from
        // there to pass to the callback.
        invoke->Params()->Set(KQSTR("kta.asyncToken"), next);
        // The copy is made before the thread is spawned. If Spawn throws, the copy is freed and
        // the exception rethrown, so no buffer leaks and the caller gets null. For example, the
        // third call in a process gets "3".
        char* copy = CopyToC(next);
        try {
            auto runnable = AdoptRef(new AsyncRunnable(callback, invoke));
            thread::IKQThread::Spawn(runnable,
                data::IKQString::Format("KTA-InvocationHandler-%d", system::IKQEnvironment::Instance()->ProcessId()), 0, true);
        } catch (...) {
            std::free(copy);
            throw;
        }
        // The token is handed back only once the thread has started.
        token = copy;
    });
    return token;
}

OSTREL_EXPORT void Terminate(void)
{
    Guarded([] { DisposeInvocationService(); });
}

OSTREL_EXPORT void Terminate2(void)
{
    Guarded([] { IKTAServiceManager::Instance()->Terminate(); });
}

OSTREL_EXPORT EventData* FreeEventData(EventData* event)
{
    if (!event)
        return event;
    // Each string field is freed and reset to null, so a second call frees nothing. The scope and
    // status fields are left as they are.
    for (char** field : { &event->type, &event->appid, &event->extensionid, &event->data, &event->message }) {
        std::free(*field);
        *field = nullptr;
    }
    return event;
}

OSTREL_EXPORT StatusData* FreeStatusData(StatusData* status)
{
    if (!status)
        return status;
    std::free(status->message);
    status->message = nullptr;
    return status;
}

OSTREL_EXPORT void FreeUpdateExtensionsData(UpdateExtensionsData* data)
{
    if (!data)
        return;
    std::free(data->etag);
    std::free(data->message);
}

OSTREL_EXPORT void FreeBuffer(char* buffer)
{
    std::free(buffer);
}

// With 8-byte pointers, StatusData is 4 + 4 padding + 8 + 4 + 4 padding = 24, and EventData is
// seven 8-byte slots = 56. A build with other pointer sizes or padding stops here.
static_assert(sizeof(StatusData) == 24, "StatusData crosses the C interface");
static_assert(sizeof(UpdateExtensionsData) == 24, "UpdateExtensionsData crosses the C interface");
static_assert(sizeof(EventData) == 56, "EventData crosses the C interface");
