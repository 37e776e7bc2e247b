#pragma once
// Threads with names, per-thread storage and a map of per-thread objects.
//
// Spawn starts a thread over a runnable; Self returns the calling thread's
// object, adopting threads the library did not start ("Main" on the main
// thread, "KQThread-<n>" elsewhere). A thread object stays valid as long as
// someone holds it; the running thread holds one reference until it ends.

#include <cstdint>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/thread/IKQRunnable.h>
#include <kqfoundation/thread/TLS.h>

namespace kqfoundation::thread {

class IKQThread : public IKQType {
public:
    using IKQType::IKQType;

    // A copy of the name (autoreleased).
    virtual data::IKQString* Name() const = 0;
    // Stores a copy; a null name throws KQNullPtr.
    virtual void SetName(data::IKQString* name) = 0;
    virtual bool IsAlive() const = 0;
    // The scheduling priority mapped to [0, 1].
    virtual double Priority() const = 0;
    // KQIllegalArgument "Bad priority: %f" outside [0, 1].
    virtual void SetPriority(double priority) = 0;
    // Waits at most `seconds` for the thread to end; true when it has ended
    // (or when called on the thread itself, which returns at once).
    virtual bool Join(double seconds) = 0;
    // Waits for the thread to end; returns at once on the thread itself.
    virtual void Join() = 0;
    // As Join(), then joins the platform thread (not for detached or adopted threads).
    virtual void JoinUntilThreadTerminates() = 0;
    // The runnable (lent); null for an adopted thread.
    virtual IKQRunnable* Runnable() const = 0;
    // The thread's map of per-thread objects, created empty on first use
    // (lent). Only the thread itself may use it.
    virtual data::IKQMutableMap* ThreadLocalMap() = 0;

    // Starts a thread running `runnable` (both arguments required: KQNullPtr).
    // A stack size of 0 keeps the default; a smaller one than 8192 bytes is
    // raised. Autoreleased. Throws the POSIX error of the failing call.
    static IKQThread* Spawn(IKQRunnable* runnable, data::IKQString* name, unsigned stackSize, bool detached);
    // The calling thread's object (lent; it lives until the thread ends).
    static IKQThread* Self();
    static bool IsMain();
    // Sleeps the whole interval, also when signals interrupt it.
    static void Sleep(double seconds);
};

class AbstractThread : public IKQThread, public TLS::Base {
public:
    data::IKQString* Name() const override;
    void SetName(data::IKQString* name) override;
    IKQRunnable* Runnable() const override { return m_runnable.Get(); }
    data::IKQMutableMap* ThreadLocalMap() override;

protected:
    AbstractThread(data::IKQString* name, IKQRunnable* runnable);
    ~AbstractThread() noexcept override;

    // The key this object synchronizes on.
    const void* MonitorKey() const { return static_cast<const IKQType*>(this); }
    // Tells per-thread objects that may outlive the thread (its run loop) that
    // the thread has ended, so that nobody waits for work they will never run.
    void RetireThreadLocals();
    void ClearThreadLocalMap();
    virtual void OnNameChanged() { }

private:
    Ref<data::IKQString> m_name;
    Ref<IKQRunnable> m_runnable;
    Ref<data::IKQMutableMap> m_threadLocalMap;
};

class Thread final : public AbstractThread {
public:
    bool IsAlive() const override;
    double Priority() const override;
    void SetPriority(double priority) override;
    bool Join(double seconds) override;
    void Join() override;
    void JoinUntilThreadTerminates() override;
    void TlsFinalize() override;

private:
    friend class IKQThread;
    enum class Origin { kSpawned, kSpawnedDetached, kAdopted };

    Thread(data::IKQString* name, IKQRunnable* runnable, Origin origin);
    static void Main(void* argument);
    void OnNameChanged() override;

    Origin m_origin;
    bool m_alive = true;
    bool m_joined = false;
    std::uintptr_t m_handle = 0;
    long m_threadId = 0;
};

}
