#pragma once
// Ref<T>: owns one reference to a reference-counted object.
//
//   Ref<T> r(p);           retains p: for lent or autoreleased pointers.
//   auto r = Ref<T>::Adopt(p);  takes over the +1 of a Create…/Copy() result.
//   return r.Leak();       inside our own Create…: hand the +1 to the caller.
//   return r.AutoRelease();  inside a short-named factory.
//
// Every operation is null-safe; assignment is copy-and-swap.

#include <utility>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation {

template<class T> class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept { }
    Ref(T* object) noexcept : m_object(object) { KQRetain(m_object); }
    Ref(const Ref& other) noexcept : Ref(other.m_object) { }
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) { }
    template<class U> Ref(const Ref<U>& other) noexcept : Ref(other.Get()) { }
    template<class U> Ref(Ref<U>&& other) noexcept : m_object(other.Leak()) { }
    ~Ref() { KQRelease(m_object); }

    [[nodiscard]] static Ref Adopt(T* owned) noexcept
    {
        Ref ref;
        ref.m_object = owned;
        return ref;
    }

    Ref& operator=(Ref other) noexcept
    {
        Swap(other);
        return *this;
    }

    void Swap(Ref& other) noexcept { std::swap(m_object, other.m_object); }
    void Reset() noexcept { KQRelease(std::exchange(m_object, nullptr)); }

    // Gives up ownership without releasing: the caller now owns the reference.
    [[nodiscard]] T* Leak() noexcept { return std::exchange(m_object, nullptr); }
    // Gives the reference to the current pool and returns the object.
    T* AutoRelease() noexcept { return KQAutoRelease(Leak()); }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    operator T*() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template<class T> Ref<T> AdoptRef(T* owned) noexcept { return Ref<T>::Adopt(owned); }

}
