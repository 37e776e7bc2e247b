#pragma once
// "merx.dispatchevent" and "merx.waitforevent".

#include <talvo_kta/AbstractRequest.h>

namespace talvo_kta {

class DispatchEventRequest final : public AbstractRequest {
public:
    static constexpr const char* ID = "merx.dispatchevent";
    using AbstractRequest::AbstractRequest;

protected:
    void DoExecute() override;
};

class WaitForGlobalMERXEventRequest final : public AbstractRequest {
public:
    static constexpr const char* ID = "merx.waitforevent";
    using AbstractRequest::AbstractRequest;

protected:
    void DoExecute() override;
    // Token events travel with their data left out of the log.
    IKQType* GetResultsForLogging() override;

private:
    void WriteCurrentEvents(IKQList* events);
};

}
