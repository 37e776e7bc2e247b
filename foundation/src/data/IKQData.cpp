/*
 * Gives byte buffers their shared behaviour: equality by length and content, a hash and a short
 * hex description. It makes two kinds of buffer. Data stores its bytes right after itself in one
 * zero-filled block. DataWrapper points at the caller's memory and hands it back to that allocator
 * when destroyed. Create and CreateWrapper return owned objects; Data and Wrap return autoreleased
 * ones.
 */
#include <kqfoundation/data/IKQData.h>

#include <cstring>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::data {

using base::KQAssert;

namespace {
constexpr int32_t kHashedBytes = 16;
constexpr int32_t kFullDumpLimit = 24;
constexpr int32_t kHeadBytes = 16;
constexpr int32_t kTailBytes = 8;
}

IKQData* IKQData::Copy() const
{
    // Returns this same object with one more reference, not a new buffer.
    return KQRetain(const_cast<IKQData*>(this));
}

bool IKQData::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* data = dynamic_cast<IKQData*>(other);
    // Any IKQData kind can match. Zero-length buffers are equal without memcmp, whose pointers
    // must not be null even for a zero count.
    return data && data->Length() == Length()
        && (Length() == 0 || std::memcmp(data->BytePtr(), BytePtr(), static_cast<std::size_t>(Length())) == 0);
}

uint32_t IKQData::Hash() const
{
    uint32_t hash = 0;
    const unsigned char* bytes = BytePtr();
    // Only the first 16 bytes are hashed, so buffers that differ only after them collide. The top
    // four bits are folded back in and cleared, which keeps each step within 28 bits.
    int32_t count = Length() < kHashedBytes ? Length() : kHashedBytes;
    for (int32_t i = 0; i < count; ++i) {
        hash = (hash << 4) + bytes[i];
        uint32_t high = hash & 0xF0000000u;
        if (high)
            hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

void IKQData::Describe(IKQStringAppender& out) const
{
    IKQType::Describe(out);
    int32_t length = Length();
    out.AppendFormat(" { length = %u, bytes = 0x", static_cast<unsigned>(length));
    const unsigned char* bytes = BytePtr();
    auto dump = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i)
            out.AppendFormat("%02x", bytes[i]);
    };
    // Under 24 bytes, all are shown. A 30-byte buffer shows bytes 0 to 15, then " ... ", then
    // bytes 22 to 29.
    if (length < kFullDumpLimit) {
        dump(0, length);
    } else {
        dump(0, kHeadBytes);
        out.AppendAscii(" ... ");
        dump(length - kTailBytes, length);
    }
    out.AppendAscii("}");
}

IKQData* IKQData::CreateWrapper(void* bytes, int32_t length, base::IKQAllocator* allocator)
{
    KQAssert::CheckBlock(length, bytes);
    KQAssert::CheckNotNull(allocator);
    return new DataWrapper(bytes, length, allocator);
}

IKQData* IKQData::Wrap(void* bytes, int32_t length, base::IKQAllocator* allocator)
{
    return KQAutoRelease(CreateWrapper(bytes, length, allocator));
}

IKQData* IKQData::Create(const void* bytes, int32_t length)
{
    KQAssert::CheckBlock(length, bytes);
    auto* data = new (base::zerofill, static_cast<std::size_t>(length)) data::Data(length);
    if (length > 0)
        std::memcpy(const_cast<unsigned char*>(data->BytePtr()), bytes, static_cast<std::size_t>(length));
    return data;
}

IKQData* IKQData::Data(const void* bytes, int32_t length)
{
    return KQAutoRelease(Create(bytes, length));
}

const unsigned char* Data::BytePtr() const
{
    // The bytes start right after the object, in the extra room Create asks operator new for.
    return reinterpret_cast<const unsigned char*>(this) + sizeof(Data);
}

DataWrapper::DataWrapper(void* bytes, int32_t length, base::IKQAllocator* allocator)
    : m_allocator(KQRetain(allocator))
    , m_length(length)
    , m_bytes(bytes)
{
}

DataWrapper::~DataWrapper()
{
    m_allocator->Deallocate(m_bytes);
    KQRelease(m_allocator);
}

}
