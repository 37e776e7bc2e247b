#pragma once

#include <mutex>

namespace pkg {

// Guards the library's process-wide state (the factory's defaults and the
// file system's temporary-name counter).
class PkgMutualExclusion {
public:
    class Scope {
    public:
        Scope() : m_lock(mutex()) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
    };

    static std::recursive_mutex& mutex();
};

} // namespace pkg
