/*
 * Supplies the two process-wide allocators and the checked C-library calls they use. Each getter
 * returns one instance built on its first call, and a failed allocation of a non-zero size throws
 * KQOutOfMemory.
 */
#include <kqfoundation/base/IKQAllocator.h>

#include <cstdlib>

#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQStaticInstance.h>

#include "../../platform/Diagnostics.h"

namespace kqfoundation::base {

IKQAllocator* IKQAllocator::Malloc()
{
    static KQStaticInstance<base::Malloc> s_instance;
    return s_instance.Get();
}

IKQAllocator* IKQAllocator::VM_Allocator()
{
    static KQStaticInstance<VMAlloc> s_instance;
    return s_instance.Get();
}

void* Malloc::Allocate(std::size_t size)
{
    // calloc, so the memory comes zeroed. A zero-size request may return null without throwing.
    void* memory = std::calloc(1, size);
    if (!memory && size)
        KQOutOfMemory::Throw();
    return memory;
}

void Malloc::Deallocate(void* pointer)
{
    std::free(pointer);
}

void* Malloc::Reallocate(void* pointer, std::size_t size)
{
    return KQMalloc::Realloc(pointer, size);
}

void* VMAlloc::Allocate(std::size_t size)
{
    void* memory = platform::PageAlignedAllocate(size);
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void VMAlloc::Deallocate(void* pointer)
{
    std::free(pointer);
}

void* VMAlloc::Reallocate(void*, std::size_t)
{
    KQUnsupportedOperation::Throw("%s", "virtual void* kqfoundation::base::VMAlloc::Reallocate(void*, size_t)");
}

void* KQMalloc::Malloc(std::size_t size)
{
    void* memory = std::malloc(size);
    if (!memory && size)
        KQOutOfMemory::Throw();
    return memory;
}

void KQMalloc::Free(void* pointer)
{
    std::free(pointer);
}

void* KQMalloc::Realloc(void* pointer, std::size_t size)
{
    // A zero size with a block frees the block and returns null here, rather than leaving
    // zero-size realloc to the C library.
    if (pointer && size == 0) {
        std::free(pointer);
        return nullptr;
    }
    void* memory = std::realloc(pointer, size);
    if (!memory && size)
        KQOutOfMemory::Throw();
    return memory;
}

}
