/*
 * Builds events from a type and a data map, and MERX global events. Event copies both at creation,
 * while EventKeepingData copies the type but shares the caller's map. A MERXEvent's data holds its
 * own type, scope 0, app id MERX and the optional data string, yet GetType always reports
 * merx.handle_global_event, so every MERX event reaches the handlers of that one type.
 */
#include <talvo_kta/IEvent.h>

namespace talvo_kta {

IEvent* IEvent::Event(IKQString* type, IKQMap* data)
{
    kqfoundation::base::KQAssert::CheckNotNull(type);
    kqfoundation::base::KQAssert::CheckNotNull(data);
    return KQAutoRelease<IEvent>(new talvo_kta::Event(type, data));
}

IEvent* IEvent::EventKeepingData(IKQString* type, IKQMap* data)
{
    kqfoundation::base::KQAssert::CheckNotNull(type);
    kqfoundation::base::KQAssert::CheckNotNull(data);
    return KQAutoRelease<IEvent>(new talvo_kta::Event(type, data, talvo_kta::Event::KeepData {}));
}

Event::Event(IKQString* type, IKQMap* data)
    : m_type(AdoptRef(type->Copy()))
    , m_data(AdoptRef(data->Copy()))
{
}

// The map is shared, so later changes to it by the caller show in the event.
Event::Event(IKQString* type, IKQMap* data, KeepData)
    : m_type(AdoptRef(type->Copy()))
    , m_data(data)
{
}

namespace {

Ref<IKQMap> MERXData(IKQString* eventType, IKQString* eventData)
{
    auto data = AdoptRef(IKQMutableMap::Create(4));
    data->Set(KQSTR("type"), eventType);
    data->Set(KQSTR("scope"), IKQNumber::Zero());
    data->Set(KQSTR("appid"), KQSTR("MERX"));
    // Without data the key is left out rather than set to null.
    if (eventData)
        data->Set(KQSTR("data"), eventData);
    return AdoptRef(data->Copy());
}

}

MERXEvent::MERXEvent(IKQString* eventType)
    : m_data(MERXData(eventType, nullptr))
{
}

MERXEvent::MERXEvent(IKQString* eventType, IKQString* eventData)
    : m_data(MERXData(eventType, eventData))
{
}

IKQString* MERXEvent::GetType()
{
    return KQSTR("merx.handle_global_event");
}

IMERXEvent* IMERXEvent::ZAMInternalFetchAccessTokenEvent(IKQString* data)
{
    return KQAutoRelease<IMERXEvent>(new MERXEvent(KQSTR("com.talvo.merx.events.internal.zam.FetchAccessToken"), data));
}

IMERXEvent* IMERXEvent::CheckZorbUpdateEvent()
{
    return KQAutoRelease<IMERXEvent>(new MERXEvent(KQSTR("com.talvo.merx.events.CheckZorbUpdate")));
}

}
