#pragma once
// Requests: one agent call wrapped in a class that does its work. The common
// base runs it with uniform logging and turns failures into "status" -1 and
// "message" results; nothing leaves Execute.

#include <kqfoundation/ncomm/INCHost.h>
#include <talvo_kta/IEvent.h>

namespace talvo_kta {

using kqfoundation::ncomm::INCHost;

class IRequest : public IEventHandler {
public:
    using IEventHandler::IEventHandler;
    virtual void Execute() = 0;
    virtual IKQString* GetFunctionName() = 0;
    virtual INCHost::IRequest* GetNCRequest() = 0;
    virtual IKQMap* GetParameters() = 0;
    virtual IKQMutableMap* GetResults() = 0;
};

class AbstractRequest : public IRequest {
public:
    explicit AbstractRequest(INCHost::IRequest* call);

    void Execute() override;
    IKQString* GetFunctionName() override;
    INCHost::IRequest* GetNCRequest() override { return m_call.Get(); }
    IKQMap* GetParameters() override;
    IKQMutableMap* GetResults() override;
    // No event types: requests that want events override both.
    IKQList* GetEventTypes() override;
    void HandleEvent(IEvent* event) override;

protected:
    // The request's own work.
    virtual void DoExecute() = 0;
    virtual IKQType* GetParametersForLogging();
    virtual IKQType* GetResultsForLogging();

private:
    Ref<INCHost::IRequest> m_call;
};

}
