#pragma once
// The root of every reference-counted object.
//
// Counting rules (binding for the whole system):
// - A new object has count 1, owned by its creator.
// - `Create…` functions and every `Copy()` hand that reference to the caller;
//   short-named factories return autoreleased objects; getters lend.
// - A negative count marks an immortal object (singletons, cached numbers,
//   literals): Retain, Release and AutoRelease leave it alone.
// - Counts change with sequentially consistent atomic adds, so references may
//   be taken and dropped from any thread.
//
// The member operations need a non-null object; the null-safe forms are the
// free functions KQRetain/KQRelease/KQAutoRelease and Ref<T> (Ref.h).

#include <atomic>
#include <cstdint>

#include <kqfoundation/Forward.h>
#include <kqfoundation/base/KQMemory.h>

namespace kqfoundation {

// Empty root of the thread-local-storage participants.
class IKQBase {
public:
    virtual ~IKQBase() = default;
};

class IKQType : public base::KQMemory {
public:
    static constexpr int32_t kImmortalCount = INT32_MIN;

    IKQType() noexcept : m_refCount(1) { }
    constexpr explicit IKQType(base::immortal_t) noexcept : m_refCount(kImmortalCount) { }
    IKQType(const IKQType&) = delete;
    IKQType& operator=(const IKQType&) = delete;
    // May throw so that a failing destructor reaches Release's fatal path
    // (and its log line) instead of an anonymous terminate.
    virtual ~IKQType() noexcept(false);

    // Identity unless a value type says otherwise.
    virtual bool Equals(IKQType* other) const;
    // The object's address unless a value type says otherwise.
    virtual uint32_t Hash() const;
    // "<ClassName 0x…>" unless a value type says otherwise.
    virtual void Describe(data::IKQStringAppender& out) const;

    IKQType* Retain();
    // Destroys the object when the count drops to zero or below. An exception
    // escaping the destructor ends the process (fatal log line).
    void Release();
    // Hands the object to the current thread's innermost pool.
    IKQType* AutoRelease();

    // Demangled dynamic class name (autoreleased); "<nullptr>" for null.
    data::IKQString* ClassName() const;
    static data::IKQString* ClassNameOf(const IKQType* object);
    // The description as a new autoreleased string.
    data::IKQString* ToString() const;

    bool IsImmortal() const { return m_refCount.load(std::memory_order_relaxed) < 0; }
    int32_t RetainCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_refCount;
};

// Null-safe counting helpers that keep the static type.
template<class T> inline T* KQRetain(T* object)
{
    if (object)
        object->IKQType::Retain();
    return object;
}

template<class T> inline void KQRelease(T* object)
{
    if (object)
        object->IKQType::Release();
}

template<class T> inline T* KQAutoRelease(T* object)
{
    if (object)
        object->IKQType::AutoRelease();
    return object;
}

// Checked downcast; null when the object is of another class (or null).
template<class T> inline T* KQCast(IKQType* object)
{
    return dynamic_cast<T*>(object);
}

}
