/*
 * Latin1 strings keep one byte per code unit in a block right after the object, always followed by
 * a zero byte, and widen each byte to a 16-bit unit on read. A flag records whether every byte is
 * ASCII. When it is and the caller asks for UTF-8 or ASCII, byte output and C strings come
 * straight from the stored bytes instead of going through the generic encoder. The hash is
 * computed on first use and cached, with zero meaning not yet computed. The other factories build
 * on NewUninitialized and then fill its bytes.
 */
#include <kqfoundation/data/IKQString.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/util/IKQEncoding.h>

#include "AsciiText.h"

namespace kqfoundation::data {

using base::KQAssert;

IKQString* Latin1String::Copy() const
{
    // Copy shares storage: it returns this same object with one more reference.
    return KQRetain(const_cast<Latin1String*>(this));
}

unsigned short Latin1String::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_length);
    return Bytes()[index];
}

void Latin1String::Get(unsigned short* out, util::KQRange range) const
{
    KQAssert::CheckRange(range, m_length);
    KQAssert::CheckBlock(range.length, out);
    ascii::Convert(Bytes() + range.location, static_cast<std::size_t>(range.length), out);
}

int32_t Latin1String::GetBytes(util::KQRange range, util::IKQEncoding* encoding, char lossByte, char* out,
    std::size_t outSize, std::size_t& bytesWritten) const
{
    // ASCII units are one byte each in both encodings: the encoders would
    // write as many as fit and stop, which is a copy.
    bool isOwnBytes = m_isAscii && (encoding == util::IKQEncoding::UTF8() || encoding == util::IKQEncoding::ASCII());
    if (!isOwnBytes)
        return IKQString::GetBytes(range, encoding, lossByte, out, outSize, bytesWritten);
    KQAssert::CheckRange(range, m_length);
    auto count = static_cast<std::size_t>(range.length);
    // A null out makes this a size query: nothing is copied and the whole range length is
    // reported, so a 10-unit range reports 10.
    if (out) {
        // With a buffer, only what fits is copied: a 10-unit range into an outSize of 4 writes and
        // returns 4.
        count = std::min(count, outSize);
        std::memcpy(out, Bytes() + range.location, count);
    }
    bytesWritten = count;
    return static_cast<int32_t>(count);
}

const char* Latin1String::CString(util::IKQEncoding* encoding) const
{
    KQAssert::CheckNotNull(encoding);
    if (!m_isAscii || (encoding != util::IKQEncoding::UTF8() && encoding != util::IKQEncoding::ASCII()))
        return IKQString::CString(encoding);
    // The returned pointer is into this string's own bytes, which NewUninitialized ended with a
    // zero; the autoreleased extra reference keeps the string, and so the pointer, alive as long
    // as other autoreleased objects.
    KQAutoRelease(KQRetain(const_cast<Latin1String*>(this)));
    return reinterpret_cast<const char*>(Bytes());
}

uint32_t Latin1String::Hash() const
{
    uint32_t hash = m_hash.load(std::memory_order_relaxed);
    // Zero marks not yet computed, so text whose hash really is zero is hashed again on each call;
    // relaxed order suffices because every thread computes the same value.
    if (hash == 0) {
        hash = HashUnits(Bytes(), m_length);
        m_hash.store(hash, std::memory_order_relaxed);
    }
    return hash;
}

Latin1String* Latin1String::NewUninitialized(int32_t length, bool isAscii, unsigned char** bytes)
{
    KQAssert::CheckSize(length);
    // One extra byte holds the terminator, so even a zero-length string owns one byte.
    auto* string = new (base::trailing, static_cast<std::size_t>(length) + 1) Latin1String(length, isAscii);
    *bytes = const_cast<unsigned char*>(string->Bytes());
    (*bytes)[length] = 0;
    return string;
}

Latin1String* Latin1String::NewAscii(const unsigned char* bytes, int32_t length)
{
    unsigned char* target = nullptr;
    Latin1String* string = NewUninitialized(length, true, &target);
    if (length > 0)
        std::memcpy(target, bytes, static_cast<std::size_t>(length));
    return string;
}

Latin1String* Latin1String::New(const unsigned char* bytes, int32_t length)
{
    Latin1String* string = NewAscii(bytes, length);
    // The bytes were copied as if ASCII; the flag is then set from a scan, so non-ASCII text takes
    // the generic encoding paths.
    string->m_isAscii = ascii::IsAscii(bytes, static_cast<std::size_t>(length));
    return string;
}

Latin1String* Latin1String::NewImmortalAscii(const unsigned char* bytes, int32_t length)
{
    KQAssert::CheckSize(length);
    uint32_t hash = HashUnits(bytes, length);
    // A stored zero would read as not yet computed, so text hashing to zero gets no immortal
    // string and the caller gets null.
    if (hash == 0)
        return nullptr;
    auto size = static_cast<std::size_t>(length);
    // Header and text share one block: the text is placed right after the header, where Bytes()
    // reads it, before the object is built into the front of the block.
    void* block = base::KQMemory::operator new(sizeof(Latin1String), base::trailing, size + 1);
    auto* target = static_cast<unsigned char*>(block) + sizeof(Latin1String);
    std::memcpy(target, bytes, size);
    target[size] = 0;
    auto* string = new (block) Latin1String(base::immortal, length);
    string->m_hash.store(hash, std::memory_order_relaxed);
    return string;
}

}
