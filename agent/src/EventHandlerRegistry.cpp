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
{
}

void EventHandlerRegistry::RegisterHandler(IEventHandler* handler)
{
    kqfoundation::base::KQAssert::CheckNotNull(handler);
    KQSynchronized sync(this);
    IKQList* types = handler->GetEventTypes();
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
    }
}

void EventHandlerRegistry::UnregisterHandler(IEventHandler* handler)
{
    kqfoundation::base::KQAssert::CheckNotNull(handler);
    KQSynchronized sync(this);
    IKQList* types = handler->GetEventTypes();
    for (int32_t i = 0; i < types->Count(); ++i) {
        IKQType* type = types->Get(i);
        auto* handlers = static_cast<IKQMutableSet*>(m_handlers->Get(type));
        if (handlers && handlers->Contains(handler))
            handlers->Remove(handler);
        else
            KQLog::Error("EventHandler '%@' not registered prior ro unregistration", type);
    }
}

void EventHandlerRegistry::DispatchEvent(IEvent* event)
{
    kqfoundation::base::KQAssert::CheckNotNull(event);
    // A snapshot, delivered outside the registry's monitor: dispatches do not
    // wait for each other here, and a handler may register or unregister
    // while we deliver.
    Ref<kqfoundation::data::IKQCollection> snapshot;
    {
        KQSynchronized sync(this);
        auto* handlers = static_cast<IKQMutableSet*>(m_handlers->Get(event->GetType()));
        if (!handlers)
            return;
        snapshot = AdoptRef(handlers->Copy());
    }
    for (auto* it = snapshot->Iterator(); it->HasNext();) {
        IKQType* element = it->Next();
        auto* handler = dynamic_cast<IEventHandler*>(element);
        if (!handler)
            kqfoundation::base::KQBadCast::Throw(typeid(IEventHandler), element);
        handler->HandleEvent(event);
    }
}

}
