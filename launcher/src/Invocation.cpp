/*
 * Carries the C interface's generic calls over the service pipe. Each process state holds at most
 * one invocation service, made on first use under that state's lock and made again after disposal.
 * Requests carry the service id, function and request text as parameters. Asynchronous calls get a
 * process-wide numeric token and run in an AsyncRunnable on a thread of their own, which turns any
 * failure into an XML error document before calling back.
 */
#include "Invocation.h"

#include <atomic>
#include <mutex>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/ncomm/DriveChannelFactories.h>

#include "CStrings.h"
#include "KTAServiceManager.h"
#include "ProcessState.h"

namespace merx::servicemgr::library {

using namespace kqfoundation;

namespace {

constexpr int kInvocationConnections = 2;

// The counter is atomic so concurrent InvokeAsync calls never share a token. Pre-increment makes
// the first token 1.
std::atomic<int> g_asyncTokens { 0 };

}

ncomm::INCService* InvocationService()
{
    ProcessState& state = CurrentProcessState();
    std::lock_guard lock(state.invocationLock);
    // Creation happens under the lock, so concurrent first calls make only one service.
    if (!state.invocationService) {
        ambry::IKQDriveSupport* drive = ambry::IKQDriveSupport::GetDorInstance();
        auto* factory = ncomm::DriveChannelFactories::NewLaunchingChannelFactory(drive, drive->PipeName(), LaunchArguments(),
            ncomm::DriveChannelFactories::kLaunchTimeout);
        state.invocationService = ncomm::INCService::Service(factory, kInvocationConnections, 0);
    }
    // The caller gets its own autoreleased reference. The service then stays valid until the
    // caller's pool drains, even if DisposeInvocationService clears the state in the meantime.
    return Ref<ncomm::INCService>(state.invocationService).AutoRelease();
}

void DisposeInvocationService()
{
    ProcessState& state = CurrentProcessState();
    Ref<ncomm::INCService> service;
    {
        std::lock_guard lock(state.invocationLock);
        // The service is taken out under the lock but disposed outside it. The lock is therefore
        // not held while calls in progress are failed, and the next call can already make a new
        // service.
        service = std::move(state.invocationService);
    }
    if (service)
        service->Dispose(true);
}

ncomm::INCRequest* BuildInvokeRequest(const char* serviceId, const char* function, const char* request)
{
    ncomm::INCRequest* invoke = ncomm::INCRequest::Request(KQSTR("kta.invoke"));
    data::IKQMutableMap* params = invoke->Params();
    // Null arguments are left out of the parameters rather than set.
    if (serviceId)
        params->Set(KQSTR("kta.serviceId"), FromC(serviceId));
    if (function)
        params->Set(KQSTR("kta.function"), FromC(function));
    if (request)
        params->Set(KQSTR("kta.request"), FromC(request));
    return invoke;
}

data::IKQString* ExecuteInvoke(ncomm::INCRequest* request)
{
    data::IKQMap* results = InvocationService()->Execute(request)->Results();
    IKQType* response = results->Get(KQSTR("response"));
    // A missing "response" yields null. Any value that is not a string throws KQBadCast.
    if (response && !dynamic_cast<data::IKQString*>(response))
        base::KQBadCast::Throw(typeid(data::IKQString), response);
    return static_cast<data::IKQString*>(response);
}

data::IKQString* NextAsyncToken()
{
    return data::IKQString::Format("%d", ++g_asyncTokens);
}

data::IKQString* GenericErrorDocument(data::IKQString* message)
{
    data::IKQMutableString* document = data::IKQMutableString::String();
    document->Append(KQSTR("<?xml version=\"1.0\" encoding=\"UTF-8\"?><genericResponse status=\"error\"> <message>"));
    int32_t length = message ? message->Length() : 0;
    // The loop walks the message's code units and replaces only the five XML specials. For
    // example, a<b becomes a&lt;b, and every other unit is appended unchanged.
    for (int32_t i = 0; i < length; ++i) {
        unsigned short unit = message->Get(i);
        switch (unit) {
        case '"': document->Append(KQSTR("&quot;")); break;
        case '&': document->Append(KQSTR("&amp;")); break;
        case '\'': document->Append(KQSTR("&apos;")); break;
        case '<': document->Append(KQSTR("&lt;")); break;
        case '>': document->Append(KQSTR("&gt;")); break;
        default: document->AppendChar(unit);
        }
    }
    document->Append(KQSTR("</message></genericResponse>"));
    return document->ToImmutable();
}

AsyncRunnable::AsyncRunnable(InvokeCallback callback, ncomm::INCRequest* request)
    : m_callback(callback)
    , m_request(request)
{
}

void AsyncRunnable::Run()
{
    // The outer pool outlives the inner one, so error documents and the held references stay valid
    // until the callback has returned.
    base::AutoReleasePoolScope outer;
    data::IKQMap* params = m_request->Params();
    Ref<data::IKQString> serviceId(dynamic_cast<data::IKQString*>(params->Get(KQSTR("kta.serviceId"))));
    Ref<data::IKQString> token(dynamic_cast<data::IKQString*>(params->Get(KQSTR("kta.asyncToken"))));
    Ref<data::IKQString> text;
    try {
        base::AutoReleasePoolScope pool;
        // The Ref keeps the response alive after the inner pool drains the invocation's
        // temporaries.
        Ref<data::IKQString> response(ExecuteInvoke(m_request));
        // A null response becomes a generic error document, so the callback always receives a
        // document.
        text = response ? response : Ref<data::IKQString>(GenericErrorDocument(KQSTR("AsyncRunnable General Error")));
    } catch (base::IKQException& error) {
        error.Log(util::IKQLog::ERROR);
        text = GenericErrorDocument(error.What());
    } catch (...) {
        text = GenericErrorDocument(KQSTR("AsyncRunnable Runtime Exception"));
    }
    // Once the process exits, the host's code and data may be gone.
    if (ProcessIsExiting())
        return;
    try {
        // A missing service id or token is passed as an empty string. The strings are valid only
        // during the call, because the outer pool drains when Run returns.
        m_callback(serviceId ? serviceId->UTF8String() : "", token ? token->UTF8String() : "", text->UTF8String());
    } catch (...) {
        // The host's callback must not end our thread abnormally.
    }
}

}
