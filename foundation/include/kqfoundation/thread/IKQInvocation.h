#pragma once
// Callbacks that receive one argument (a timer, for instance). The factories
// return autoreleased invocations that retain what they call.
//
//   auto* i = base::MakeInvocation(watcher, &Watcher::OnTimer);  // void OnTimer(system::IKQTimer*)
//   auto* i = base::MakeVoidInvocation<system::IKQTimer>(runnable);

#include <type_traits>
#include <utility>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::base {

template<class Argument> class IKQInvocation : public IKQType {
public:
    using IKQType::IKQType;
    virtual void Invoke(Argument* argument) = 0;
};

}

namespace kqfoundation::base::impl {

// Calls a member function taking the argument on an object it retains.
template<class T, class Argument> class MemberInvocation {
public:
    using Method = void (T::*)(Argument*);
    MemberInvocation(T* object, Method method) : m_object(object), m_method(method) { KQAssert::CheckNotNull(object); }
    void operator()(Argument* argument) { (m_object.Get()->*m_method)(argument); }

private:
    Ref<T> m_object;
    Method m_method;
};

// Runs a runnable it retains, ignoring the argument.
class VoidInvocation {
public:
    explicit VoidInvocation(thread::IKQRunnable* runnable) : m_runnable(runnable) { KQAssert::CheckNotNull(runnable); }
    template<class Argument> void operator()(Argument*) { m_runnable->Run(); }
    thread::IKQRunnable* Runnable() const { return m_runnable.Get(); }

private:
    Ref<thread::IKQRunnable> m_runnable;
};

template<class Functor, class Argument> class Invocation final : public IKQInvocation<Argument> {
public:
    explicit Invocation(Functor functor) : m_functor(std::move(functor)) { }
    void Invoke(Argument* argument) override { m_functor(argument); }

private:
    Functor m_functor;
};

}

namespace kqfoundation::base {

template<class T, class Argument> IKQInvocation<Argument>* MakeInvocation(T* object, void (T::*method)(Argument*))
{
    using Functor = impl::MemberInvocation<T, Argument>;
    return KQAutoRelease(static_cast<IKQInvocation<Argument>*>(
        new impl::Invocation<Functor, Argument>(Functor(object, method))));
}

template<class Argument> IKQInvocation<Argument>* MakeVoidInvocation(thread::IKQRunnable* runnable)
{
    using Functor = impl::VoidInvocation;
    return KQAutoRelease(static_cast<IKQInvocation<Argument>*>(
        new impl::Invocation<Functor, Argument>(Functor(runnable))));
}

// Any callable taking the argument pointer.
template<class Argument, class Callable> IKQInvocation<Argument>* MakeInvocation(Callable&& callable)
{
    using Functor = std::decay_t<Callable>;
    return KQAutoRelease(static_cast<IKQInvocation<Argument>*>(
        new impl::Invocation<Functor, Argument>(Functor(std::forward<Callable>(callable)))));
}

}
