#pragma once
// The call-name table: filled before main runs by one registration per
// request class (KQ_REGISTER_REQUEST in the class's source file) and only read
// afterwards.

#include <talvo_kta/IRequest.h>

namespace talvo_kta {

class IRequestCreator : public IKQType {
public:
    using IKQType::IKQType;
    // A new request on the call (owned).
    virtual IRequest* Create(INCHost::IRequest* call) = 0;
};

namespace {
template<class T> class RequestCreator final : public IRequestCreator {
public:
    IRequest* Create(INCHost::IRequest* call) override { return new T(call); }
};
}

class IRequestFactory {
public:
    // Replaces an earlier creator of the same name; KQNullPtr for nulls.
    static void RegisterRequestCreator(IKQString* name, IRequestCreator* creator);
    // A new request (autoreleased). KQUnsupportedOperation "No RequestCreator
    // for call '%@' found" for an unknown call name.
    static IRequest* CreateRequest(INCHost::IRequest* call);
    // Every registered call name (autoreleased), for diagnostics.
    static IKQList* CallNames();
};

// Registers T under T::ID at program load.
template<class T> struct RequestRegistration {
    RequestRegistration()
    {
        kqfoundation::base::AutoReleasePoolScope pool;
        auto creator = AdoptRef<IRequestCreator>(new RequestCreator<T>());
        IRequestFactory::RegisterRequestCreator(KQStringLiteral(T::ID), creator);
    }
};

#define KQ_REGISTER_REQUEST(Class) \
    static const ::talvo_kta::RequestRegistration<Class> s_##Class##Registration

}
