#include <kqfoundation/base/KQMemory.h>

#include <cstdlib>

#include <kqfoundation/base/KQException.h>

namespace kqfoundation::base {

void* KQMemory::operator new(std::size_t size)
{
    void* memory = std::malloc(size);
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void* KQMemory::operator new(std::size_t size, zerofill_t, std::size_t extra)
{
    void* memory = std::calloc(1, size + extra);
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void* KQMemory::operator new(std::size_t size, trailing_t, std::size_t extra)
{
    void* memory = std::malloc(size + extra);
    if (!memory)
        KQOutOfMemory::Throw();
    return memory;
}

void KQMemory::operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void KQMemory::operator delete(void* pointer, zerofill_t, std::size_t) noexcept
{
    std::free(pointer);
}

void KQMemory::operator delete(void* pointer, trailing_t, std::size_t) noexcept
{
    std::free(pointer);
}

}
