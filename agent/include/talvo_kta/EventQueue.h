#pragma once
// One session's queue of events. Not synchronised: the queue manager guards
// every queue with its own monitor.

#include <cstdint>

#include <talvo_kta/IEvent.h>

namespace talvo_kta {

class IEventQueue : public IKQType {
public:
    using IKQType::IKQType;
    virtual void UpdateUsage(uint64_t now) = 0;
    virtual IKQString* GetName() = 0;
    virtual IKQString* GetAppId() = 0;
    virtual void SetAppId(IKQString* appId) = 0;
    virtual bool IsEmpty() = 0;
    // True when more than the stale time has passed since the last use.
    virtual bool IsStale(uint64_t now) = 0;
    virtual void Add(IEvent* event) = 0;
    // The events in the order added (immutable, autoreleased); the queue is left empty.
    virtual IKQList* Drain() = 0;
    // Events waiting, and the clock time of the last poll that found none.
    virtual int32_t Count() = 0;
    virtual uint64_t LastUse() = 0;

    // Autoreleased.
    static IEventQueue* Queue(IKQString* name, int staleSeconds);
};

class EventQueueImpl final : public IEventQueue {
public:
    EventQueueImpl(IKQString* name, int staleSeconds);
    void UpdateUsage(uint64_t now) override;
    IKQString* GetName() override { return m_name.Get(); }
    IKQString* GetAppId() override { return m_appId.Get(); }
    void SetAppId(IKQString* appId) override;
    bool IsEmpty() override;
    bool IsStale(uint64_t now) override;
    void Add(IEvent* event) override;
    IKQList* Drain() override;
    int32_t Count() override { return m_events->Count(); }
    uint64_t LastUse() override { return m_lastUse; }

private:
    Ref<IKQMutableList> m_events;
    Ref<IKQString> m_name;
    Ref<IKQString> m_appId;
    uint64_t m_lastUse = 0;
    double m_staleAfter;
};

}
