#pragma once
// Runnables over a member function of a reference-counted object, a plain
// function or any callable. All factories return autoreleased runnables.
//
//   auto* r = thread::MakeRunnable(server, &Server::Serve);   // retains server
//   auto* r = thread::MakeRunnable(&Shutdown);
//   auto* r = thread::MakeRunnable([&] { done = true; });

#include <type_traits>
#include <utility>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::thread::impl {

// Calls a member function taking no argument on an object it retains.
template<class T> class MemberFunctor {
public:
    using Method = void (T::*)();
    MemberFunctor(T* object, Method method) : m_object(object), m_method(method) { base::KQAssert::CheckNotNull(object); }
    void operator()() { (m_object.Get()->*m_method)(); }

private:
    Ref<T> m_object;
    Method m_method;
};

class FunctionFunctor {
public:
    using Function = void (*)();
    explicit FunctionFunctor(Function function) : m_function(function) 
    {
        if (!function)
            base::KQAssert::BailNullPtr();
    }
    void operator()() { m_function(); }

private:
    Function m_function;
};

template<class Functor> class Runnable final : public IKQRunnable {
public:
    explicit Runnable(Functor functor) : m_functor(std::move(functor)) { }
    void Run() override { m_functor(); }

private:
    Functor m_functor;
};

}

namespace kqfoundation::thread {

template<class T> IKQRunnable* MakeRunnable(T* object, void (T::*method)())
{
    using Functor = impl::MemberFunctor<T>;
    return KQAutoRelease(static_cast<IKQRunnable*>(new impl::Runnable<Functor>(Functor(object, method))));
}

inline IKQRunnable* MakeRunnable(void (*function)())
{
    using Functor = impl::FunctionFunctor;
    return KQAutoRelease(static_cast<IKQRunnable*>(new impl::Runnable<Functor>(Functor(function))));
}

template<class Callable, class = std::enable_if_t<std::is_invocable_v<Callable&>>>
IKQRunnable* MakeRunnable(Callable&& callable)
{
    using Functor = std::decay_t<Callable>;
    return KQAutoRelease(static_cast<IKQRunnable*>(new impl::Runnable<Functor>(Functor(std::forward<Callable>(callable)))));
}

}
