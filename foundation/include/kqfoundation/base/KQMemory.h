#pragma once
// Allocation operators of every reference-counted object. Objects come into
// being only through these (or are placed into a block sized with
// AdoptableSize); they are freed with free().
//
// Freeing tells the allocator the object's size, so that a freed block can be
// kept for reuse by its size class without asking the C library how large it
// is: the usual delete gets the size of the object's own class (destructors
// are virtual); a class with room behind the object reports the whole with a
// destroying delete that calls DestroyWithRoom.

#include <cstddef>
#include <new>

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

    // `size` is what the block was allocated for.
    static void operator delete(void* pointer, std::size_t size) noexcept;
    static void operator delete(void*, void*) noexcept { }
    // A constructor threw: the block goes back to the C library.
    static void operator delete(void* pointer, zerofill_t, std::size_t) noexcept;
    static void operator delete(void* pointer, trailing_t, std::size_t) noexcept;

    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;

    // What to malloc (or realloc to) for a block that an object of `size`
    // bytes is then placed into, to be freed by delete like any other.
    static std::size_t AdoptableSize(std::size_t size);

protected:
    // For a destroying delete: destroys `object` and frees its block, which
    // was allocated for `size` bytes (the object and the room behind it).
    template<class T> static void DestroyWithRoom(T* object, std::size_t size)
    {
        // Freed even when the destructor throws, as a usual delete would.
        struct Freeing {
            void* block;
            std::size_t size;
            ~Freeing() { KQMemory::operator delete(block, size); }
        } freeing { object, size };
        object->~T();
    }
};

}
