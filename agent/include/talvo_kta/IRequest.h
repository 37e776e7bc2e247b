#pragma once
// Requests: one agent call wrapped in a class that does its work. Concrete
// requests derive from AbstractRequest (AbstractRequest.h).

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

}
