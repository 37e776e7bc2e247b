#pragma once
// Each thread's cache of small freed object blocks, by size class.
//
// Freeing the strings of a thousand decoded maps at once overflows the C
// library's own per-thread cache, and the rest of the blocks go through its
// slower bins, to be split and merged again when the next message is
// decoded. Blocks of up to kLargestBlock bytes are kept here instead, up to
// kMaxPerClass per class and kMaxBytes per thread, and handed out again by
// the next allocation of their class on the same thread.
//
// A block may be freed on another thread than the one that allocated it; it
// then joins the freeing thread's cache, which is just as good. When a thread
// ends, the blocks it holds go back to the C library; so do, in a child made
// by fork(), those of the threads that did not come along.

#include <cstddef>

namespace kqfoundation::base::blocks {

inline constexpr std::size_t kLargestBlock = 504;
inline constexpr unsigned kMaxPerClass = 2048;
inline constexpr std::size_t kMaxBytes = std::size_t { 1 } << 20;

// A block with room for at least `size` bytes from this thread's cache, or
// null when it has none of that class.
void* Take(std::size_t size);
// What to ask the C library for when Take has nothing: `size` rounded up to
// the room every block of its class has, so that the block, once freed,
// serves its class again.
std::size_t AllocationSize(std::size_t size);
// Keeps a block that is no longer used, given the size it was had for (from
// Take, or from malloc of AllocationSize of that size); false when the
// thread's cache does not take it (too large, class or thread full, thread
// ending), and the caller frees it. A smaller size than the block was had for
// is safe, only wasteful: the block then serves a smaller class.
bool Keep(void* block, std::size_t size);

// What the calling thread holds now: in all, and of the class that serves
// requests of `size` bytes.
std::size_t HeldBlocks();
std::size_t HeldBlocksFor(std::size_t size);
// Blocks given back to the C library by ending threads (and, in a child made
// by fork(), for the threads that did not come along), since the process
// started.
std::size_t ReturnedAtThreadEnd();

}
