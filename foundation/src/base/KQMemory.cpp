/*
 * Gives the library's objects their memory through the per-thread block cache. An allocation takes
 * a cached block of its class first, and otherwise asks malloc or calloc for the class's full
 * room. A sized delete hands the block back to the cache, or frees it when the cache will not take
 * it.
 */
#include <kqfoundation/base/KQMemory.h>

#include <cstdlib>
#include <cstring>

#include <kqfoundation/base/KQException.h>

#include "BlockCache.h"

namespace kqfoundation::base {

namespace {

void* Allocate(std::size_t size)
{
    if (void* block = blocks::Take(size))
        return block;
    // The size is rounded up to the class room so the block can later be kept: 41 bytes gives
    // class 4, which is 56 bytes.
    void* memory = std::malloc(blocks::AllocationSize(size));
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void Free(void* pointer, std::size_t size)
{
    if (pointer && !blocks::Keep(pointer, size))
        std::free(pointer);
}

}

void* KQMemory::operator new(std::size_t size)
{
    return Allocate(size);
}

void* KQMemory::operator new(std::size_t size, zerofill_t, std::size_t extra)
{
    if (void* block = blocks::Take(size + extra)) {
        // A cached block holds old contents, so it is cleared; the calloc path comes already
        // zeroed.
        std::memset(block, 0, size + extra);
        return block;
    }
    void* memory = std::calloc(1, blocks::AllocationSize(size + extra));
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void* KQMemory::operator new(std::size_t size, trailing_t, std::size_t extra)
{
    return Allocate(size + extra);
}

void KQMemory::operator delete(void* pointer, std::size_t size) noexcept
{
    Free(pointer, size);
}

void KQMemory::operator delete(void* pointer, zerofill_t, std::size_t) noexcept
{
    std::free(pointer);
}

void KQMemory::operator delete(void* pointer, trailing_t, std::size_t) noexcept
{
    std::free(pointer);
}

std::size_t KQMemory::AdoptableSize(std::size_t size)
{
    return blocks::AllocationSize(size);
}

}
