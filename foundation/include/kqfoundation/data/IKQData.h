#pragma once
// Immutable byte blocks.

#include <cstdint>

#include <kqfoundation/util/IKQCloning.h>

namespace kqfoundation::impl {
class KQDataBuilder;
}

namespace kqfoundation::data {

class IKQData : public util::IKQCloning {
public:
    using IKQCloning::IKQCloning;

    // Byte blocks are immutable: Copy retains and returns the block itself.
    IKQData* Copy() const override;
    virtual const unsigned char* BytePtr() const = 0;
    virtual int32_t Length() const = 0;

    // Same length and bytes.
    bool Equals(IKQType* other) const override;
    // ELF hash of the first 16 bytes at most.
    uint32_t Hash() const override;
    // "<Class 0x…> { length = N, bytes = 0x…}" (long blocks show 16 bytes, " ... ", the last 8).
    void Describe(IKQStringAppender& out) const override;

    // Takes over `bytes`, which `allocator` frees; owned / autoreleased.
    static IKQData* CreateWrapper(void* bytes, int32_t length, base::IKQAllocator* allocator);
    static IKQData* Wrap(void* bytes, int32_t length, base::IKQAllocator* allocator);
    // A copy of the bytes in a new block; owned / autoreleased.
    static IKQData* Create(const void* bytes, int32_t length);
    static IKQData* Data(const void* bytes, int32_t length);
};

// Bytes stored in the same allocation, right behind the object.
class Data final : public IKQData {
public:
    const unsigned char* BytePtr() const override;
    int32_t Length() const override { return m_length; }

    // Frees the bytes behind the object with it (see KQMemory).
    static void operator delete(Data* data, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(data, sizeof(Data) + static_cast<std::size_t>(data->m_length));
    }
    using IKQData::operator delete;

private:
    friend class IKQData;
    friend class impl::KQDataBuilder;
    explicit Data(int32_t length) : m_length(length) { }

    int32_t m_length;
};

// Bytes owned through an allocator, given back on destruction.
class DataWrapper final : public IKQData {
public:
    DataWrapper(void* bytes, int32_t length, base::IKQAllocator* allocator);
    ~DataWrapper() override;

    const unsigned char* BytePtr() const override { return static_cast<const unsigned char*>(m_bytes); }
    int32_t Length() const override { return m_length; }

private:
    base::IKQAllocator* m_allocator;
    int32_t m_length;
    void* m_bytes;
};

}
