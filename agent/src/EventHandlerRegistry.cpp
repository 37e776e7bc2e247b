#include <talvo_kta/EventHandlerRegistry.h>

#include <mutex>

namespace talvo_kta {

using kqfoundation::thread::KQSynchronized;
using kqfoundation::util::KQLog;

namespace {
constexpr int kInitialCapacity = 10;
}

IEventHandlerRegistry* IEventHandlerRegistry::Instance()
{
    // Built once under the runtime's guard for local statics; never destroyed.
    static IEventHandlerRegistry* s_instance = new EventHandlerRegistry();
    return s_instance;
}

EventHandlerRegistry::EventHandlerRegistry()
    : m_handlers(AdoptRef(IKQMutableMap::Create(kInitialCapacity)))
    , m_snapshots(AdoptRef(IKQMutableMap::Create(kInitialCapacity)))
{
}

void EventHandlerRegistry::RegisterHandler(IEventHandler* handler)
{
    kqfoundation::base::KQAssert::CheckNotNull(handler);
    IKQList* types = handler->GetEventTypes();
    // Every request registers itself, nearly always for no type at all.
    if (types->Count() == 0)
        return;
    KQSynchronized sync(this);
    for (int32_t i = 0; i < types->Count(); ++i) {
        auto* type = dynamic_cast<IKQString*>(types->Get(i));
        if (!type)
            kqfoundation::base::KQBadCast::Throw(typeid(IKQString), types->Get(i));
        auto* handlers = static_cast<IKQMutableSet*>(m_handlers->Get(type));
        if (!handlers) {
            handlers = IKQMutableSet::Set(kInitialCapacity);
            m_handlers->Set(type, handlers);
        }
        handlers->Add(handler);
        RenewSnapshotWithLock(type, handlers);
    }
}

void EventHandlerRegistry::UnregisterHandler(IEventHandler* handler)
{
    kqfoundation::base::KQAssert::CheckNotNull(handler);
    IKQList* types = handler->GetEventTypes();
    if (types->Count() == 0)
        return;
    KQSynchronized sync(this);
    for (int32_t i = 0; i < types->Count(); ++i) {
        IKQType* type = types->Get(i);
        auto* handlers = static_cast<IKQMutableSet*>(m_handlers->Get(type));
        if (handlers && handlers->Contains(handler)) {
            handlers->Remove(handler);
            RenewSnapshotWithLock(type, handlers);
        } else
            KQLog::Error("EventHandler '%@' not registered prior ro unregistration", type);
    }
}

void EventHandlerRegistry::RenewSnapshotWithLock(IKQType* type, IKQMutableSet* handlers)
{
    Ref<kqfoundation::data::IKQCollection> snapshot = AdoptRef(handlers->Copy());
    m_snapshots->Set(type, snapshot);
}

void EventHandlerRegistry::DispatchEvent(IEvent* event)
{
    kqfoundation::base::KQAssert::CheckNotNull(event);
    // Delivered outside the registry's monitor: dispatches do not wait for
    // each other here, and a handler may register or unregister while we
    // deliver (the copy we hold stays as it was).
    Ref<kqfoundation::data::IKQCollection> snapshot;
    {
        KQSynchronized sync(this);
        snapshot = static_cast<kqfoundation::data::IKQCollection*>(m_snapshots->Get(event->GetType()));
        if (!snapshot)
            return;
    }
    for (auto* it = snapshot->Iterator(); it->HasNext();) {
        // The sets hold nothing but handlers (RegisterHandler adds them).
        static_cast<IEventHandler*>(it->Next())->HandleEvent(event);
    }
}

}
