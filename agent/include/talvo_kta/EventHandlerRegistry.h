#pragma once
// The process-wide publish/subscribe table from event type to handlers.
// Delivery is synchronous, on the dispatching thread, outside the registry's
// monitor: each type's handlers are kept as an immutable copy, remade when
// they change, that a dispatch takes under the monitor without copying.
// Lock order: registry, then event queues.

#include <talvo_kta/IEvent.h>

namespace talvo_kta {

class IEventHandlerRegistry : public virtual IKQType {
public:
    // Hands the event to every handler of its type; none is not an error.
    virtual void DispatchEvent(IEvent* event) = 0;
    virtual void RegisterHandler(IEventHandler* handler) = 0;
    virtual void UnregisterHandler(IEventHandler* handler) = 0;

    // Made on first use, never destroyed.
    static IEventHandlerRegistry* Instance();
};

class EventHandlerRegistry final : public IEventHandlerRegistry {
public:
    EventHandlerRegistry();
    void DispatchEvent(IEvent* event) override;
    void RegisterHandler(IEventHandler* handler) override;
    void UnregisterHandler(IEventHandler* handler) override;

private:
    // Under the monitor: `type`'s copy for dispatches, after a change.
    void RenewSnapshotWithLock(IKQType* type, IKQMutableSet* handlers);

    Ref<IKQMutableMap> m_handlers;
    // Event type → immutable copy of its handler set.
    Ref<IKQMutableMap> m_snapshots;
};

}
