#pragma once
// One-shot and repeating timers on a thread's run loop.
//
// A timer belongs to the thread that created it: create, dispose and inspect
// it there. It stays alive while its run loop holds it (one-shot: until it
// has fired; repeating: until disposed) plus any reference its creator keeps.

#include <kqfoundation/thread/IKQInvocation.h>
#include <kqfoundation/util/IKQDisposable.h>

namespace kqfoundation::system {

class IKQTimer : public util::IKQDisposable {
public:
    using IKQDisposable::IKQDisposable;

    // True until a one-shot timer has fired or the timer is disposed.
    virtual bool IsValid() const = 0;
    // Takes the timer off its run loop and lets go of the invocation.
    void Dispose() override = 0;
    // The repeat interval in seconds; 0 for a one-shot timer.
    virtual double Interval() const = 0;
    // Calls the invocation inside a pool of its own. A library exception is
    // logged at ERROR and swallowed; any other exception propagates.
    virtual void Fire() = 0;

    // A timer on the calling thread's run loop that first fires `interval`
    // seconds from now and, when repeating (interval > 0), every `interval`
    // seconds after. Autoreleased; a null invocation throws KQNullPtr.
    static IKQTimer* Timer(double interval, base::IKQInvocation<IKQTimer>* invocation, bool repeats);
};

}
