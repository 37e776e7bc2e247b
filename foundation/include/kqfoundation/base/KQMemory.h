#pragma once
// Allocation operators of every reference-counted object. Objects come into
// being only through these; they are freed with free().

#include <cstddef>

namespace kqfoundation::base {

// Tag of the zero-filled form: `new (zerofill, extraBytes) T(...)` allocates the
// object plus `extraBytes` of zeroed payload directly behind it.
struct zerofill_t {
    explicit constexpr zerofill_t() = default;
};
inline constexpr zerofill_t zerofill {};

// Tag of the trailing form: `new (trailing, extraBytes) T(...)` allocates the
// object plus `extraBytes` directly behind it, left uninitialised for a caller
// that fills every byte itself.
struct trailing_t {
    explicit constexpr trailing_t() = default;
};
inline constexpr trailing_t trailing {};

// Tag of the immortal constructors: an object built with it starts with the
// immortal count and is never destroyed by Release. Used for static singletons.
struct immortal_t {
    explicit constexpr immortal_t() = default;
};
inline constexpr immortal_t immortal {};

class KQMemory {
public:
    // Throws KQOutOfMemory when malloc fails.
    static void* operator new(std::size_t size);
    // Placement into caller storage; the caller keeps the storage alive.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    // calloc of size + extra; throws KQOutOfMemory.
    static void* operator new(std::size_t size, zerofill_t, std::size_t extra);
    // malloc of size + extra; throws KQOutOfMemory.
    static void* operator new(std::size_t size, trailing_t, std::size_t extra);

    static void operator delete(void* pointer) noexcept;
    static void operator delete(void*, void*) noexcept { }
    static void operator delete(void* pointer, zerofill_t, std::size_t) noexcept;
    static void operator delete(void* pointer, trailing_t, std::size_t) noexcept;

    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;
};

}
