#pragma once
// Storage for immortal singletons: built on first use under the runtime's
// thread-safe guard for function-local statics, never destroyed, so they stay
// usable from other threads and static destructors while the process exits.

#include <new>
#include <utility>

#include <kqfoundation/base/KQMemory.h>

namespace kqfoundation::base {

template<class T> class KQStaticInstance {
public:
    template<class... Args> explicit KQStaticInstance(Args&&... args)
    {
        new (static_cast<void*>(m_storage)) T(immortal, std::forward<Args>(args)...);
    }
    KQStaticInstance(const KQStaticInstance&) = delete;
    KQStaticInstance& operator=(const KQStaticInstance&) = delete;

    T* Get() { return std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}
