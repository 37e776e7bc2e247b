#pragma once
// Marking blocks that the program keeps for reuse as off limits under
// AddressSanitizer.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ASAN_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ASAN_POISONING 1
#endif
#endif

#if defined(OSTREL_ASAN_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace kqfoundation::platform {

// A kept block is reported like freed memory when it is touched, until it is
// handed out again.
inline void MarkKept([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t size)
{
#if defined(OSTREL_ASAN_POISONING)
    ASAN_POISON_MEMORY_REGION(bytes, size);
#endif
}

inline void MarkReused([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t size)
{
#if defined(OSTREL_ASAN_POISONING)
    ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#endif
}

}
