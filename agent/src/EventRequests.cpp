#include <talvo_kta/EventRequests.h>

#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/RequestFactory.h>

namespace talvo_kta {

KQ_REGISTER_REQUEST(DispatchEventRequest);
KQ_REGISTER_REQUEST(WaitForGlobalMERXEventRequest);

void DispatchEventRequest::DoExecute()
{
    IKQMap* event = OptionalValue<IKQMap>(GetParameters(), KQSTR("event"));
    if (!event) {
        GetResults()->Set(KQSTR("status"), IKQNumber::Zero());
        return;
    }
    // A sender whose event waits for listeners that are behind is answered
    // once they have come back for it: it slows to their pace.
    IMERXEventQueueManager::PacedDispatch pacing(IMERXEventQueueManager::Instance());
    // The request's parameters are its own and stay as decoded: the event
    // shares its map instead of copying it.
    IEventHandlerRegistry::Instance()->DispatchEvent(IEvent::EventKeepingData(KQSTR("merx.handle_global_event"), event));
    GetResults()->Set(KQSTR("status"), IKQNumber::Zero());
    pacing.ParkIfBehind(GetNCRequest(), GetResults());
}

void WaitForGlobalMERXEventRequest::DoExecute()
{
    IKQString* sessionId = RequiredValue<IKQString>(GetParameters(), KQSTR("sessionid"));
    // A poll that would wait is parked: its answer, made as WriteCurrentEvents
    // makes it, goes out later from the thread that brings the event.
    bool parked = false;
    IKQList* events = IMERXEventQueueManager::Instance()->AwaitEvents(
        sessionId, IMERXEventQueueManager::kPollTimeoutSeconds, GetNCRequest(), parked);
    if (!parked)
        WriteCurrentEvents(events);
}

void WaitForGlobalMERXEventRequest::WriteCurrentEvents(IKQList* events)
{
    IMERXEventQueueManager::WritePollAnswer(GetResults(), events);
}

IKQType* WaitForGlobalMERXEventRequest::GetResultsForLogging()
{
    IKQList* events = OptionalValue<IKQList>(GetResults(), KQSTR("event"));
    if (!events)
        return GetResults();
    IKQString* tokenEvent = KQSTR("com.talvo.merx.events.internal.zam.FetchAccessToken");
    IKQMutableList* logged = IKQMutableList::List(events->Count());
    for (int32_t i = 0; i < events->Count(); ++i) {
        auto* event = dynamic_cast<IKQMap*>(events->Get(i));
        IKQType* type = event ? event->Get(KQSTR("type")) : nullptr;
        if (type && type->Equals(tokenEvent) && event->ContainsKey(KQSTR("data"))) {
            IKQMutableMap* masked = IKQMutableMap::Map(event->Count());
            for (auto* it = event->EntryIterator(); it->HasNext();) {
                IKQMap::Pair pair = it->Next();
                masked->Set(pair.key, pair.key->Equals(KQSTR("data")) ? KQSTR("***") : pair.value);
            }
            logged->Add(masked);
        } else {
            logged->Add(events->Get(i));
        }
    }
    IKQMutableMap* results = IKQMutableMap::Map(GetResults()->Count());
    for (auto* it = GetResults()->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        results->Set(pair.key, pair.value);
    }
    results->Set(KQSTR("event"), logged);
    return results;
}

}
