#include <talvo_kta/RequestFactory.h>

namespace talvo_kta {

namespace {

// Filled by load-time registrations, read-only afterwards. Never destroyed:
// detached host workers may still look calls up while the process exits.
IKQMutableMap* GetGlobalCreatorMap()
{
    static IKQMutableMap* s_creators = IKQMutableMap::Create(10);
    return s_creators;
}

}

void IRequestFactory::RegisterRequestCreator(IKQString* name, IRequestCreator* creator)
{
    if (!name || !creator)
        kqfoundation::base::KQAssert::BailNullPtr();
    GetGlobalCreatorMap()->Set(name, creator);
}

IRequest* IRequestFactory::CreateRequest(INCHost::IRequest* call)
{
    kqfoundation::base::KQAssert::CheckNotNull(call);
    IKQType* entry = GetGlobalCreatorMap()->Get(call->Call());
    if (!entry)
        kqfoundation::base::KQUnsupportedOperation::Throw("No RequestCreator for call '%@' found", call->Call());
    // The table holds nothing but creators (RegisterRequestCreator fills it).
    auto* creator = static_cast<IRequestCreator*>(entry);
    return KQAutoRelease(creator->Create(call));
}

IKQList* IRequestFactory::CallNames()
{
    IKQMutableList* names = IKQMutableList::List();
    for (auto* it = GetGlobalCreatorMap()->KeyIterator(); it->HasNext();)
        names->Add(it->Next());
    return names;
}

}
