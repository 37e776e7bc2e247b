#pragma once
// Raw memory providers for byte blocks and strings that own outside buffers.

#include <cstddef>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::base {

class IKQAllocator : public IKQType {
public:
    using IKQType::IKQType;

    virtual void* Allocate(std::size_t size) = 0;
    virtual void Deallocate(void* pointer) = 0;
    virtual void* Reallocate(void* pointer, std::size_t size) = 0;

    // Zero-filled heap memory (immortal singleton).
    static IKQAllocator* Malloc();
    // Page-aligned memory (immortal singleton); Reallocate is unsupported.
    static IKQAllocator* VM_Allocator();
};

class Malloc final : public IKQAllocator {
public:
    using IKQAllocator::IKQAllocator;
    void* Allocate(std::size_t size) override;
    void Deallocate(void* pointer) override;
    // Size 0 with a pointer frees and returns null.
    void* Reallocate(void* pointer, std::size_t size) override;
};

class VMAlloc final : public IKQAllocator {
public:
    using IKQAllocator::IKQAllocator;
    void* Allocate(std::size_t size) override;
    void Deallocate(void* pointer) override;
    [[noreturn]] void* Reallocate(void* pointer, std::size_t size) override;
};

// The three primitives as plain functions; null for a non-zero size throws KQOutOfMemory.
class KQMalloc {
public:
    static void* Malloc(std::size_t size);
    static void Free(void* pointer);
    static void* Realloc(void* pointer, std::size_t size);
};

}
