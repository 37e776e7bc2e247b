/*
 * Base of the agent's requests: it wraps the host's call, exposing its function name, parameters
 * and results, and Execute runs the subclass's DoExecute between registering and unregistering the
 * request as an event handler. By default a request listens to no event types and logs its
 * parameters and results as they are; subclasses override these to listen or to mask what is
 * logged.
 */
#include <talvo_kta/AbstractRequest.h>

#include <talvo_kta/EventHandlerRegistry.h>

namespace talvo_kta {

using kqfoundation::util::KQLog;

AbstractRequest::AbstractRequest(INCHost::IRequest* call)
    : m_call(call)
{
    kqfoundation::base::KQAssert::CheckNotNull(call);
}

IKQString* AbstractRequest::GetFunctionName()
{
    return m_call->Call();
}

IKQMap* AbstractRequest::GetParameters()
{
    return m_call->Params();
}

IKQMutableMap* AbstractRequest::GetResults()
{
    return m_call->Results();
}

// An empty list makes registration and unregistration return at once.
IKQList* AbstractRequest::GetEventTypes()
{
    return IKQMutableList::List();
}

IKQType* AbstractRequest::GetParametersForLogging()
{
    return GetParameters();
}

IKQType* AbstractRequest::GetResultsForLogging()
{
    return GetResults();
}

void AbstractRequest::HandleEvent(IEvent* event)
{
    KQLog::Error("AbstractRequest::HandleEvent('%@') called. This should not happen and indicates that an eventhandler "
                 "has not overwritten the HandleEvent method",
        event->GetType());
}

namespace {

// A status or message that DoExecute set before throwing is kept rather than overwritten by the
// generic -1.
void SetIfAbsent(IKQMutableMap* results, IKQType* key, IKQType* value)
{
    if (!results->ContainsKey(key))
        results->Set(key, value);
}

}

void AbstractRequest::Execute()
{
    IEventHandlerRegistry* registry = IEventHandlerRegistry::Instance();
    try {
        registry->RegisterHandler(this);
        // The logging copies are made only when they will be written.
        bool debug = KQLog::Default()->IsEnabled(kqfoundation::util::IKQLog::DEBUG);
        if (debug) {
            KQLog::Debug("Request received: '%@'", GetFunctionName());
            KQLog::Debug("Parameters: %@", GetParametersForLogging());
        }
        DoExecute();
        if (debug)
            KQLog::Debug("Result: %@", GetResultsForLogging());
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception ocured while executiong request '%@' (%@)", GetFunctionName(), error.What());
        SetIfAbsent(GetResults(), KQSTR("status"), IKQNumber::Int(-1));
        SetIfAbsent(GetResults(), KQSTR("message"), error.What());
    } catch (...) {
        KQLog::Error("General Exception ocured while executiong request '%@'", GetFunctionName());
        SetIfAbsent(GetResults(), KQSTR("status"), IKQNumber::Int(-1));
        SetIfAbsent(GetResults(), KQSTR("message"),
            IKQString::Format("General Exception ocured while executiong request '%@'", GetFunctionName()));
    }
    // Outside the try, so it runs after success and after either catch alike.
    registry->UnregisterHandler(this);
}

}
