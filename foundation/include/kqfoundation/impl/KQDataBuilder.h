#pragma once
// Gathers bytes and hands them over to a new Data block. The heap buffer has
// room in front for the block's header, so CreateData turns the buffer itself
// into the block without copying the bytes.

#include <cstddef>
#include <cstdint>

#include <kqfoundation/Forward.h>

namespace kqfoundation::impl {

class KQDataBuilder {
public:
    explicit KQDataBuilder(int32_t capacity = 0);
    ~KQDataBuilder();
    KQDataBuilder(const KQDataBuilder&) = delete;
    KQDataBuilder& operator=(const KQDataBuilder&) = delete;

    void Append(const void* bytes, std::size_t size);
    // Room for `size` more bytes at the end; commit them with Commit(size).
    unsigned char* Prepare(std::size_t size);
    void Commit(std::size_t size);
    // Makes the buffer hold exactly `length` bytes (new bytes are zero).
    unsigned char* Resize(std::size_t length);

    unsigned char* Bytes() { return m_bytes; }
    std::size_t Length() const { return m_length; }

    // A block of the first `length` bytes (KQOutOfRange when more than the
    // builder holds); owned / autoreleased. The builder is left empty.
    data::IKQData* CreateData(int32_t length);
    data::IKQData* ToData(int32_t length);

private:
    void Grow(std::size_t needed);

    unsigned char* m_block = nullptr;
    unsigned char* m_bytes = nullptr;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
};

}
