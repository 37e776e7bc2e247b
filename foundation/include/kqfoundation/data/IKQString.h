#pragma once
// Immutable strings of UTF-16 code units.
//
// A string keeps its units in 16 bits, or in 8 bits when every unit is below
// 0x100 and it was made from bytes (ASCII decoded from UTF-8, US-ASCII
// decoding, literals) or derived from such strings. The choice is made once,
// when the string is made, and never shows in the units, equality, hash,
// order or bytes of a string: only in how fast they are had.
//
// Results named `Create…` and `Copy()` are owned by the caller; the other
// factories and derived strings are autoreleased. Indexes and ranges outside
// the string throw KQOutOfRange; null arguments throw KQNullPtr.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <kqfoundation/util/IKQCloning.h>
#include <kqfoundation/util/KQRange.h>

namespace kqfoundation::data {

class IKQString : public util::IKQCloning {
public:
    using IKQCloning::IKQCloning;

    // The default makes a new immutable string with the same units.
    IKQString* Copy() const override;
    virtual int32_t Length() const = 0;
    virtual unsigned short Get(int32_t index) const = 0;
    virtual void Get(unsigned short* out, util::KQRange range) const = 0;
    // The contiguous units, or a 0-terminated copy in pool memory.
    virtual const unsigned short* CharactersPtr() const;
    // The contiguous units, or null when the string has none.
    virtual const unsigned short* CharactersPtrNoCopy() const = 0;
    // Encodes the range in blocks of 64 units; returns the units consumed.
    // A null `out` measures.
    virtual int32_t GetBytes(util::KQRange range, util::IKQEncoding* encoding, char lossByte, char* out,
        std::size_t outSize, std::size_t& bytesWritten) const;
    // Always 0-terminated; true when the whole string fit.
    virtual bool GetCString(char* out, std::size_t outSize, util::IKQEncoding* encoding) const;
    // 0-terminated bytes in pool memory; KQException "IKQString::CString failed"
    // when a unit cannot be encoded.
    virtual const char* CString(util::IKQEncoding* encoding) const;
    virtual const char* UTF8String() const;
    // The units one byte each (every unit below 0x100), or null when the
    // string keeps 16-bit units or no contiguous ones.
    virtual const unsigned char* Characters8() const { return nullptr; }

    bool Is8Bit() const { return Characters8() != nullptr; }
    bool Equals(IKQType* other) const override;
    uint32_t Hash() const override;
    void Describe(IKQStringAppender& out) const override;

    // --- Construction ---
    static IKQString* String();
    static IKQString* String(const unsigned short* units, std::size_t count);
    static IKQString* Create(const unsigned short* units, std::size_t count);
    static IKQString* String(const char* bytes, std::size_t size, util::IKQEncoding* encoding);
    static IKQString* Create(const char* bytes, std::size_t size, util::IKQEncoding* encoding);
    static IKQString* String(const char* text, util::IKQEncoding* encoding);
    static IKQString* UTF8String(const char* text);
    static IKQString* UTF8String(const char* bytes, std::size_t size);
    static IKQString* Create(IKQString* string);
    // Adopts a 0-terminated unit buffer that `allocator` frees.
    static IKQString* CreateWrapper(const unsigned short* units, base::IKQAllocator* allocator);
    static IKQString* Wrap(const unsigned short* units, base::IKQAllocator* allocator);
    static IKQString* CreateWithFormat(const char* format, ...);
    static IKQString* CreateWithFormat(const char* format, va_list arguments);
    static IKQString* Format(const char* format, ...);
    static IKQString* Format(const char* format, va_list arguments);

    // --- Inspection ---
    bool IsEmpty() const { return Length() == 0; }
    void Get(unsigned short* out) const { Get(out, util::KQRange(0, Length())); }
    bool HasPrefix(IKQString* prefix) const;
    bool HasSuffix(IKQString* suffix) const;
    // First occurrence starting at or after the range's start and ending inside
    // it; location -1 when there is none. The length is the needle's.
    util::KQRange Find(IKQString* needle) const;
    util::KQRange Find(IKQString* needle, util::KQRange within) const;

    // --- Derived strings (autoreleased) ---
    IKQString* SubString(util::KQRange range) const;
    IKQString* SubString(int32_t start, int32_t end) const;
    IKQString* SubString(int32_t start) const;
    IKQString* Concat(IKQString* other) const;
    IKQString* ToUppercase() const;
    IKQString* ToLowercase() const;
    IKQString* TrimWhitespace() const;
    IKQMutableString* MutableString() const;

    // --- Numbers ---
    int64_t LongValue() const;
    double DoubleValue() const;
    // Throw the POSIX error for strtoll/strtod when nothing is consumed.
    int64_t ScanLong(int base) const;
    double ScanDouble() const;

    // Code-unit equality of two strings (either may be of any class).
    static bool EqualUnits(const IKQString* a, const IKQString* b);
    // The string hash over code units (first and last 8 when longer than 16).
    static uint32_t HashUnits(const unsigned short* units, int32_t length);
    // The same hash over 8-bit units: equal units hash equal in either form.
    static uint32_t HashUnits(const unsigned char* units, int32_t length);
};

// Units and a cached hash; the base of the two UTF-16 string classes.
class UTF16Base : public IKQString {
public:
    IKQString* Copy() const override;
    int32_t Length() const override { return m_length; }
    unsigned short Get(int32_t index) const override;
    void Get(unsigned short* out, util::KQRange range) const override;
    const unsigned short* CharactersPtr() const override { return CharactersPtrNoCopy(); }
    uint32_t Hash() const override;

protected:
    explicit UTF16Base(int32_t length) : m_length(length) { }
    UTF16Base(base::immortal_t tag, int32_t length) : IKQString(tag), m_length(length) { }

    int32_t m_length;
    mutable uint32_t m_hash = 0;
};

// Units stored right behind the object, 0-terminated, in one allocation.
class UTF16String final : public UTF16Base {
public:
    const unsigned short* CharactersPtrNoCopy() const override
    {
        return reinterpret_cast<const unsigned short*>(reinterpret_cast<const char*>(this) + sizeof(UTF16String));
    }

    // A new string holding a copy of the units (owned).
    static UTF16String* New(const unsigned short* units, int32_t length);
    // A new string with room for `length` units and its terminator set; the
    // caller fills every unit (they are not zeroed).
    static UTF16String* NewUninitialized(int32_t length, unsigned short** units);
    // Turns a malloc'd block that holds the units at `HeaderUnits()` into a
    // string without copying them; the block is reallocated to fit. It must
    // have room for KQMemory::AdoptableSize of the string's whole size.
    static UTF16String* AdoptBlock(void* block, int32_t length);
    static std::size_t HeaderBytes();

    // Frees the units behind the object with it (see KQMemory).
    static void operator delete(UTF16String* string, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(string, sizeof(UTF16String) + (static_cast<std::size_t>(string->m_length) + 1) * sizeof(unsigned short));
    }
    using UTF16Base::operator delete;

private:
    explicit UTF16String(int32_t length) : UTF16Base(length) { }
    UTF16String(base::immortal_t tag, int32_t length) : UTF16Base(tag, length) { }
};

// 8-bit units stored right behind the object, 0-terminated, in one
// allocation, with whether they are all ASCII (then they are their own UTF-8
// and US-ASCII bytes).
class Latin1String final : public IKQString {
public:
    IKQString* Copy() const override;
    int32_t Length() const override { return m_length; }
    unsigned short Get(int32_t index) const override;
    void Get(unsigned short* out, util::KQRange range) const override;
    const unsigned short* CharactersPtrNoCopy() const override { return nullptr; }
    int32_t GetBytes(util::KQRange range, util::IKQEncoding* encoding, char lossByte, char* out, std::size_t outSize,
        std::size_t& bytesWritten) const override;
    // ASCII text hands out its own bytes, the string staying alive until the
    // current pool drains (as a pool copy would).
    const char* CString(util::IKQEncoding* encoding) const override;
    const unsigned char* Characters8() const override { return Bytes(); }
    uint32_t Hash() const override;

    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this) + sizeof(Latin1String); }
    bool IsAscii() const { return m_isAscii; }

    // A new string holding a copy of the bytes, one unit each (owned).
    static Latin1String* New(const unsigned char* bytes, int32_t length);
    // The same for bytes the caller knows to be ASCII.
    static Latin1String* NewAscii(const unsigned char* bytes, int32_t length);
    // A new string with room for `length` bytes and its terminator set; the
    // caller fills every byte, ASCII or not as `isAscii` says.
    static Latin1String* NewUninitialized(int32_t length, bool isAscii, unsigned char** bytes);
    // An immortal string of ASCII bytes whose hash is set before it is
    // returned, so threads sharing it only ever read it. Null when that hash
    // would be 0. For tables that keep their strings for the life of the process.
    static Latin1String* NewImmortalAscii(const unsigned char* bytes, int32_t length);

    // Frees the bytes behind the object with it (see KQMemory).
    static void operator delete(Latin1String* string, std::destroying_delete_t) noexcept(false)
    {
        DestroyWithRoom(string, sizeof(Latin1String) + static_cast<std::size_t>(string->m_length) + 1);
    }
    using IKQString::operator delete;

private:
    Latin1String(int32_t length, bool isAscii) : m_length(length), m_isAscii(isAscii) { }
    Latin1String(base::immortal_t tag, int32_t length) : IKQString(tag), m_length(length), m_isAscii(true) { }

    int32_t m_length;
    // Relaxed: threads sharing the string may all store the same value.
    mutable std::atomic<uint32_t> m_hash { 0 };
    bool m_isAscii;
};

// Units owned through an allocator that frees them.
class UTF16Wrapper final : public UTF16Base {
public:
    UTF16Wrapper(const unsigned short* units, int32_t length, base::IKQAllocator* allocator);
    ~UTF16Wrapper() override;
    const unsigned short* CharactersPtrNoCopy() const override { return m_units; }

private:
    const unsigned short* m_units;
    base::IKQAllocator* m_allocator;
};

}

// Literals: immortal strings over static text, one object per distinct text.
// The text must live as long as the process (a string literal).
kqfoundation::data::IKQString* KQStringMakeLiteral(const char* chars, std::size_t length);
// Each use site looks its literal up once and keeps it: later passes cost a
// load, not a hash and a table probe.
#define KQSTR(text)                                                                                                    \
    ([]() -> kqfoundation::data::IKQString* {                                                                          \
        static kqfoundation::data::IKQString* const s_literal = KQStringMakeLiteral("" text, sizeof(text) - 1);       \
        return s_literal;                                                                                              \
    }())
// The same for a named constant (a pointer to static text).
inline kqfoundation::data::IKQString* KQStringLiteral(const char* staticText)
{
    return KQStringMakeLiteral(staticText, std::char_traits<char>::length(staticText));
}
