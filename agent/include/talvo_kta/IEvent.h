#pragma once
// The agent's internal event currency: a type and a data map.

#include <talvo_kta/Foundation.h>

namespace talvo_kta {

class IEvent : public IKQType {
public:
    using IKQType::IKQType;
    virtual IKQString* GetType() = 0;
    virtual IKQMap* GetData() = 0;

    // Immutable copies of both (KQNullPtr when either is null); autoreleased.
    static IEvent* Event(IKQString* type, IKQMap* data);
    // As Event, but keeps the data map as given, without a copy: for a map
    // that nothing changes any more, such as a request's decoded parameters.
    static IEvent* EventKeepingData(IKQString* type, IKQMap* data);
};

class Event final : public IEvent {
public:
    struct KeepData { };
    Event(IKQString* type, IKQMap* data);
    Event(IKQString* type, IKQMap* data, KeepData);
    IKQString* GetType() override { return m_type.Get(); }
    IKQMap* GetData() override { return m_data.Get(); }

private:
    Ref<IKQString> m_type;
    Ref<IKQMap> m_data;
};

// Events of type "merx.handle_global_event" made by the agent itself, with
// the data {"type": …, "scope": 0, "appid": "MERX"[, "data": …]}.
class IMERXEvent : public IEvent {
public:
    using IEvent::IEvent;
    static constexpr const char* kGlobalEventType = "merx.handle_global_event";

    static IMERXEvent* ZAMInternalFetchAccessTokenEvent(IKQString* data);
    static IMERXEvent* CheckZorbUpdateEvent();
};

class MERXEvent final : public IMERXEvent {
public:
    explicit MERXEvent(IKQString* eventType);
    MERXEvent(IKQString* eventType, IKQString* eventData);
    IKQString* GetType() override;
    IKQMap* GetData() override { return m_data.Get(); }

private:
    Ref<IKQMap> m_data;
};

// Receives events of the types it names.
class IEventHandler : public IKQType {
public:
    using IKQType::IKQType;
    // A list of strings.
    virtual IKQList* GetEventTypes() = 0;
    virtual void HandleEvent(IEvent* event) = 0;
};

}
