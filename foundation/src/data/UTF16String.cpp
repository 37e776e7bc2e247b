/*
 * UTF-16 strings share a base that reads code units through CharactersPtrNoCopy and caches the
 * hash. UTF16String keeps its units in the same block right after the object, always followed by a
 * zero unit. UTF16Wrapper points at units stored elsewhere and, when it is given an allocator,
 * returns them to it on destruction.
 */
#include <kqfoundation/data/IKQString.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

namespace kqfoundation::data {

using base::KQAssert;

IKQString* UTF16Base::Copy() const
{
    return KQRetain(const_cast<UTF16Base*>(this));
}

unsigned short UTF16Base::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_length);
    return CharactersPtrNoCopy()[index];
}

void UTF16Base::Get(unsigned short* out, util::KQRange range) const
{
    KQAssert::CheckRange(range, m_length);
    KQAssert::CheckBlock(range.length, out);
    if (range.length > 0)
        std::memcpy(out, CharactersPtrNoCopy() + range.location, static_cast<std::size_t>(range.length) * sizeof(unsigned short));
}

uint32_t UTF16Base::Hash() const
{
    // Zero marks not yet computed, so a string whose hash is zero is hashed again on each call.
    if (m_hash == 0)
        m_hash = HashUnits(CharactersPtrNoCopy(), m_length);
    return m_hash;
}

std::size_t UTF16String::HeaderBytes()
{
    // A header size that is a multiple of two bytes keeps the trailing units aligned.
    static_assert(sizeof(UTF16String) % sizeof(unsigned short) == 0);
    return sizeof(UTF16String);
}

UTF16String* UTF16String::NewUninitialized(int32_t length, unsigned short** units)
{
    KQAssert::CheckSize(length);
    // Every caller writes all `length` units, so only the terminator is set
    // here: zeroing the text first would touch each byte twice.
    auto* string = new (base::trailing, (static_cast<std::size_t>(length) + 1) * sizeof(unsigned short)) UTF16String(length);
    *units = const_cast<unsigned short*>(string->CharactersPtrNoCopy());
    (*units)[length] = 0;
    return string;
}

UTF16String* UTF16String::New(const unsigned short* units, int32_t length)
{
    unsigned short* target = nullptr;
    UTF16String* string = NewUninitialized(length, &target);
    if (length > 0)
        std::memcpy(target, units, static_cast<std::size_t>(length) * sizeof(unsigned short));
    return string;
}

UTF16String* UTF16String::AdoptBlock(void* block, int32_t length)
{
    // The block already holds the units at offset HeaderBytes(); it is resized to the header plus
    // length + 1 units, leaving room for the terminator.
    std::size_t size = HeaderBytes() + (static_cast<std::size_t>(length) + 1) * sizeof(unsigned short);
    void* fitted = std::realloc(block, base::KQMemory::AdoptableSize(size));
    if (!fitted) { // Shrinking in place cannot fail in practice; keep the block if it does.
        fitted = block;
    }
    auto* units = reinterpret_cast<unsigned short*>(static_cast<char*>(fitted) + HeaderBytes());
    units[length] = 0;
    // The header is built in place last, over the front of the block, leaving the units behind it
    // untouched.
    return new (fitted) UTF16String(length);
}

UTF16Wrapper::UTF16Wrapper(const unsigned short* units, int32_t length, base::IKQAllocator* allocator)
    : UTF16Base(length)
    , m_units(units)
    , m_allocator(KQRetain(allocator))
{
}

UTF16Wrapper::~UTF16Wrapper()
{
    // Without an allocator the units are not freed here.
    if (m_allocator)
        m_allocator->Deallocate(const_cast<unsigned short*>(m_units));
    KQRelease(m_allocator);
}

}
