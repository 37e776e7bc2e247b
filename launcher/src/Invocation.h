#pragma once
// Generic calls on the service pipe ("kta.invoke"), answered by a peer
// outside this system.

#include <kqfoundation/ncomm/INCService.h>
#include <kqfoundation/thread/IKQRunnable.h>

#include <ostrel/launcher.h>

namespace merx::servicemgr::library {

// The library-wide invocation service, made on first use (autoreleased).
kqfoundation::ncomm::INCService* InvocationService();
// Disposes it (calls in progress fail); the next use makes a new one.
void DisposeInvocationService();

// A "kta.invoke" request (autoreleased).
kqfoundation::ncomm::INCRequest* BuildInvokeRequest(const char* serviceId, const char* function, const char* request);
// The request's "response", or null.
kqfoundation::data::IKQString* ExecuteInvoke(kqfoundation::ncomm::INCRequest* request);

// The process-wide asynchronous token: "1", "2", … (autoreleased).
kqfoundation::data::IKQString* NextAsyncToken();

// <?xml …?><genericResponse status="error"> <message>…</message></genericResponse>
// with the five XML characters of the message escaped (autoreleased).
kqfoundation::data::IKQString* GenericErrorDocument(kqfoundation::data::IKQString* message);

// Runs one asynchronous invocation on its own thread and calls back once.
class AsyncRunnable final : public kqfoundation::thread::IKQRunnable {
public:
    AsyncRunnable(InvokeCallback callback, kqfoundation::ncomm::INCRequest* request);
    void Run() override;

private:
    InvokeCallback m_callback;
    kqfoundation::Ref<kqfoundation::ncomm::INCRequest> m_request;
};

}
