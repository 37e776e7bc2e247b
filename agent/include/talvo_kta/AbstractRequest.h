#pragma once
// The common base of the agent's requests: runs one with uniform logging and
// turns failures into "status" -1 and "message" results; nothing leaves
// Execute.

#include <talvo_kta/IRequest.h>

namespace talvo_kta {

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
