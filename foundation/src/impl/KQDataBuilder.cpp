/*
 * Accumulates bytes in one realloc'd block that keeps kFrontBytes free in front, so CreateData can
 * build a data::Data header in that room and hand the block over without copying. Callers either
 * Append, or write into the pointer from Prepare and then Commit the count written; Resize sets
 * the length directly. After CreateData the builder is empty again.
 */
#include <kqfoundation/impl/KQDataBuilder.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQData.h>

namespace kqfoundation::impl {

namespace {
// The block keeps room for a Data header in front of the bytes.
constexpr std::size_t kFrontBytes = sizeof(data::Data);
constexpr std::size_t kMaxBytes = INT32_MAX;
}

KQDataBuilder::KQDataBuilder(int32_t capacity)
{
    base::KQAssert::CheckSize(capacity);
    if (capacity > 0)
        Grow(static_cast<std::size_t>(capacity));
}

KQDataBuilder::~KQDataBuilder()
{
    std::free(m_block);
}

// Grows by at least half the current capacity, to no fewer than 64 and no more than INT32_MAX
// bytes. With capacity 64, 60 bytes used and 10 needed, max(70, 96) gives 96.
void KQDataBuilder::Grow(std::size_t needed)
{
    if (m_capacity - m_length >= needed)
        return;
    // Checked as a subtraction so that m_length + needed cannot overflow.
    if (needed > kMaxBytes - m_length)
        base::KQOutOfMemory::Throw();
    std::size_t capacity = std::max(m_length + needed, m_capacity + m_capacity / 2);
    capacity = std::min(std::max<std::size_t>(capacity, 64), kMaxBytes);
    // Sized as the object it may become, so that the block has that room
    // even when shrinking it to the final length fails.
    void* block = std::realloc(m_block, base::KQMemory::AdoptableSize(kFrontBytes + capacity));
    if (!block)
        base::KQOutOfMemory::Throw();
    m_block = static_cast<unsigned char*>(block);
    m_bytes = m_block + kFrontBytes;
    m_capacity = capacity;
}

void KQDataBuilder::Append(const void* bytes, std::size_t size)
{
    base::KQAssert::CheckBlock(static_cast<long>(size), bytes);
    if (size == 0)
        return;
    std::memcpy(Prepare(size), bytes, size);
    m_length += size;
}

unsigned char* KQDataBuilder::Prepare(std::size_t size)
{
    Grow(size);
    return m_bytes + m_length;
}

// size counts bytes already written through Prepare's pointer; more than the spare capacity throws
// KQOutOfRange.
void KQDataBuilder::Commit(std::size_t size)
{
    if (size > m_capacity - m_length)
        base::KQOutOfRange::Throw(static_cast<long>(m_length + size), util::KQRange(0, static_cast<int32_t>(m_capacity)));
    m_length += size;
}

// Growing zero-fills the new bytes; shrinking only lowers the length and keeps the block.
unsigned char* KQDataBuilder::Resize(std::size_t length)
{
    if (length > m_length) {
        Grow(length - m_length);
        std::memset(m_bytes + m_length, 0, length - m_length);
    }
    m_length = length;
    return m_bytes;
}

// length may be shorter than what was written; bytes past it are dropped. The block becomes the
// Data object, so the builder forgets it rather than freeing it.
data::IKQData* KQDataBuilder::CreateData(int32_t length)
{
    if (length < 0 || static_cast<std::size_t>(length) > m_length)
        base::KQOutOfRange::Throw(length, util::KQRange(0, static_cast<int32_t>(m_length)));
    // No block means nothing was ever reserved, so length is 0 here.
    if (!m_block)
        return new (base::zerofill, 0) data::Data(0);
    void* block = std::realloc(m_block, base::KQMemory::AdoptableSize(kFrontBytes + static_cast<std::size_t>(length)));
    if (!block)
        block = m_block; // Shrinking failed: keep the larger block.
    m_block = nullptr;
    m_bytes = nullptr;
    m_length = 0;
    m_capacity = 0;
    return new (block) data::Data(length);
}

data::IKQData* KQDataBuilder::ToData(int32_t length)
{
    return KQAutoRelease(CreateData(length));
}

}
