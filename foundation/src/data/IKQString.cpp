/*
 * Behaviour shared by every kind of string, written against a few primitives: Length, Get,
 * Characters8 for strings that keep 8-bit units, and CharactersPtrNoCopy for strings that keep
 * 16-bit units together. Most methods take the fastest path the operands' storage allows and
 * otherwise copy 64-unit blocks through Get. Temporary copies made by CharactersPtr and CString
 * live in autorelease pool memory. Create functions return an owned string, while String, Format
 * and the derived-string methods return autoreleased ones. Number parsing reads only the first 31
 * units, converted to US-ASCII.
 */
#include <kqfoundation/data/IKQString.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <typeinfo>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/impl/KQLiteral.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/IKQEncoding.h>

#include "AsciiText.h"
#include "StringHash.h"

namespace kqfoundation::data {

using base::KQAssert;
using util::KQRange;

namespace {

// Size of the stack buffers used when a string has no contiguous storage.
constexpr int kBlockUnits = 64;
// Units handed to strtoll and strtod. Longer strings are parsed from this prefix only, so a
// 40-digit number is read as its first 31 digits.
constexpr int kNumberPrefixUnits = 31;

// Calls `visit(units, count)` for consecutive blocks of the range, straight
// from contiguous storage when the string has it; stops when visit says so.
// A block never ends between the two halves of a surrogate pair, so that
// encoders see every pair whole.
template<class Visit> void ForEachBlock(const IKQString* string, KQRange range, Visit visit)
{
    const unsigned short* units = string->CharactersPtrNoCopy();
    unsigned short block[kBlockUnits];
    // When units is null, each block is first read through Get into the stack buffer.
    for (int32_t offset = range.location; offset < range.End();) {
        int32_t count = std::min(kBlockUnits, range.End() - offset);
        const unsigned short* part = units ? units + offset : block;
        if (!units)
            string->Get(block, KQRange(offset, count));
        // Example: in a 100-unit range where unit 63 is a high surrogate, the first block gets 63
        // units and the next starts at 63. The count > 1 test keeps a block from shrinking to
        // nothing, and the last block of the range is never shortened.
        bool splitsPair = count > 1 && offset + count < range.End() && part[count - 1] >= 0xD800 && part[count - 1] <= 0xDBFF;
        if (splitsPair)
            --count;
        if (!visit(part, count))
            return;
        offset += count;
    }
}

// The units of a string without copying them when it keeps them together,
// in whichever width it keeps them; else a 16-bit copy in pool memory.
struct Units {
    // It tries 16-bit contiguous storage first, then 8-bit storage, and only then makes the pooled
    // copy, so SameUnits can pick the width by whether narrow is set.
    explicit Units(const IKQString* string)
        : wide(string->CharactersPtrNoCopy())
        , narrow(wide ? nullptr : string->Characters8())
    {
        if (!wide && !narrow)
            wide = string->CharactersPtr();
    }

    const unsigned short* wide;
    const unsigned char* narrow;
};

template<class A, class B> bool SameUnits(const A* a, const B* b, std::size_t count)
{
    // Equal widths compare as raw memory. Mixed widths compare value by value, so the byte 0xE9
    // equals the 16-bit unit 0x00E9.
    if constexpr (sizeof(A) == sizeof(B)) {
        return std::memcmp(a, b, count * sizeof(A)) == 0;
    } else {
        for (std::size_t index = 0; index < count; ++index) {
            if (a[index] != b[index])
                return false;
        }
        return true;
    }
}

// True when `count` units of `a` from `atA` equal those of `b` from `atB`.
bool SameUnits(const Units& a, int32_t atA, const Units& b, int32_t atB, int32_t count)
{
    auto size = static_cast<std::size_t>(count);
    // Callers must keep atA + count and atB + count within their strings, because nothing here
    // checks.
    if (a.narrow)
        return b.narrow ? SameUnits(a.narrow + atA, b.narrow + atB, size) : SameUnits(a.narrow + atA, b.wide + atB, size);
    return b.narrow ? SameUnits(a.wide + atA, b.narrow + atB, size) : SameUnits(a.wide + atA, b.wide + atB, size);
}

bool IsWhitespace(unsigned short unit)
{
    // The answer comes from the C library's iswspace, so it follows the current C locale.
    return std::iswspace(static_cast<wint_t>(unit)) != 0;
}

// The first 31 units as US-ASCII bytes, 0-terminated, for the C library's parsers.
void NumberPrefix(const IKQString* string, char (&out)[kNumberPrefixUnits + 1])
{
    int32_t length = std::min(string->Length(), kNumberPrefixUnits);
    std::size_t written = 0;
    // The 31-byte output limit leaves out[31] for the terminator. '?' is passed as the loss byte
    // for units US-ASCII cannot hold.
    string->GetBytes(KQRange(0, length), util::IKQEncoding::ASCII(), '?', out, kNumberPrefixUnits, written);
    out[written] = 0;
}

}

// --- Class basics ---

IKQString* IKQString::Copy() const
{
    // An 8-bit string copies its bytes and a contiguous 16-bit string copies its units. Any other
    // string is read through Get into the uninitialised storage of a new UTF16String.
    if (const unsigned char* bytes = Characters8())
        return Latin1String::New(bytes, Length());
    const unsigned short* units = CharactersPtrNoCopy();
    if (units)
        return UTF16String::New(units, Length());
    unsigned short* target = nullptr;
    UTF16String* copy = UTF16String::NewUninitialized(Length(), &target);
    Get(target, KQRange(0, Length()));
    return copy;
}

const unsigned short* IKQString::CharactersPtr() const
{
    if (const unsigned short* units = CharactersPtrNoCopy())
        return units;
    // The extra unit holds the 0 terminator written below.
    std::size_t bytes = (static_cast<std::size_t>(Length()) + 1) * sizeof(unsigned short);
    auto* copy = static_cast<unsigned short*>(base::IKQAutoReleasePool::TempMemory(bytes, base::IKQAllocator::Malloc()));
    Get(copy, KQRange(0, Length()));
    copy[Length()] = 0;
    return copy;
}

int32_t IKQString::GetBytes(KQRange range, util::IKQEncoding* encoding, char lossByte, char* out, std::size_t outSize,
    std::size_t& bytesWritten) const
{
    KQAssert::CheckRange(range, Length());
    KQAssert::CheckNotNull(encoding);
    bytesWritten = 0;
    int32_t consumed = 0;
    // Each block is encoded into the space left after the bytes already written. The walk stops at
    // the first block the encoder does not fully consume, such as when out runs out of room, so
    // the returned unit count tells callers how far encoding got.
    ForEachBlock(this, range, [&](const unsigned short* units, int32_t count) {
        std::size_t written = 0;
        auto* target = out ? reinterpret_cast<unsigned char*>(out) + bytesWritten : nullptr;
        std::size_t room = out ? outSize - bytesWritten : 0;
        std::size_t used = encoding->Encode(units, static_cast<std::size_t>(count), static_cast<unsigned char>(lossByte),
            target, room, written);
        bytesWritten += written;
        consumed += static_cast<int32_t>(used);
        return used == static_cast<std::size_t>(count);
    });
    return consumed;
}

bool IKQString::GetCString(char* out, std::size_t outSize, util::IKQEncoding* encoding) const
{
    KQAssert::CheckNotNull(out);
    if (outSize == 0)
        return false;
    std::size_t written = 0;
    // Passing outSize - 1 keeps the last byte for the terminator. A false result means not every
    // unit was encoded, but out still holds a terminated prefix.
    int32_t consumed = GetBytes(KQRange(0, Length()), encoding, 0, out, outSize - 1, written);
    out[written] = 0;
    return consumed == Length();
}

const char* IKQString::CString(util::IKQEncoding* encoding) const
{
    KQAssert::CheckNotNull(encoding);
    // The buffer is sized from the encoding's MaxBytesForChars for the whole string, plus one byte
    // for the terminator.
    std::size_t size = encoding->MaxBytesForChars(static_cast<std::size_t>(Length())) + 1;
    auto* out = static_cast<char*>(base::IKQAutoReleasePool::TempMemory(size, base::IKQAllocator::Malloc()));
    std::size_t written = 0;
    // Any unit left unencoded throws rather than returning a partial string.
    if (GetBytes(KQRange(0, Length()), encoding, 0, out, size - 1, written) != Length())
        base::IKQException::Throw("IKQString::CString failed");
    out[written] = 0;
    return out;
}

const char* IKQString::UTF8String() const
{
    return CString(util::IKQEncoding::UTF8());
}

bool IKQString::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    // typeid on a dereferenced null pointer throws std::bad_typeid, so null is ruled out first.
    if (!other)
        return false;
    // The common classes without walking the class tree.
    const std::type_info* type = &typeid(*other);
    // An exact type match shows that other is one of these string classes, so static_cast is
    // valid. Subclasses and other types go through dynamic_cast, which gives null for anything
    // that is not a string.
    IKQString* string = type == &typeid(Latin1String) || type == &typeid(UTF16String) || type == &typeid(impl::KQLiteral)
        ? static_cast<IKQString*>(other)
        : dynamic_cast<IKQString*>(other);
    return string && EqualUnits(this, string);
}

bool IKQString::EqualUnits(const IKQString* a, const IKQString* b)
{
    int32_t length = a->Length();
    // Strings of different lengths can never match, so the walks below only ever run on equal
    // lengths.
    if (length != b->Length())
        return false;
    const unsigned char* bytesA = a->Characters8();
    const unsigned char* bytesB = b->Characters8();
    if (bytesA && bytesB)
        return std::memcmp(bytesA, bytesB, static_cast<std::size_t>(length)) == 0;
    // Exactly one side is 8-bit here. Units may copy the other side into pool memory when it has
    // no contiguous storage.
    if (bytesA || bytesB) {
        Units unitsA(a);
        Units unitsB(b);
        return SameUnits(unitsA, 0, unitsB, 0, length);
    }
    const unsigned short* unitsA = a->CharactersPtrNoCopy();
    const unsigned short* unitsB = b->CharactersPtrNoCopy();
    if (unitsA && unitsB)
        return std::memcmp(unitsA, unitsB, static_cast<std::size_t>(length) * sizeof(unsigned short)) == 0;
    unsigned short blockA[kBlockUnits];
    unsigned short blockB[kBlockUnits];
    // Neither side is 8-bit here and at least one lacks contiguous storage. The strings are
    // compared in 64-unit blocks, and a block is read through Get only for a side without a
    // pointer.
    for (int32_t offset = 0; offset < length; offset += kBlockUnits) {
        int32_t count = std::min(kBlockUnits, length - offset);
        const unsigned short* partA = unitsA ? unitsA + offset : (a->Get(blockA, KQRange(offset, count)), blockA);
        const unsigned short* partB = unitsB ? unitsB + offset : (b->Get(blockB, KQRange(offset, count)), blockB);
        if (std::memcmp(partA, partB, static_cast<std::size_t>(count) * sizeof(unsigned short)) != 0)
            return false;
    }
    return true;
}

uint32_t IKQString::HashUnits(const unsigned short* units, int32_t length)
{
    // An empty string may come with no units at all.
    return HashOfLength(length, [units](int32_t from, int32_t count, unsigned short* into) {
        if (count > 0)
            std::memcpy(into, units + from, static_cast<std::size_t>(count) * sizeof(unsigned short));
    });
}

uint32_t IKQString::HashUnits(const unsigned char* units, int32_t length)
{
    return HashOfLength(length, [units](int32_t from, int32_t count, unsigned short* into) {
        // ascii::Convert turns the bytes into 16-bit units before hashing, so both storage widths
        // feed the hash the same way.
        ascii::Convert(units + from, static_cast<std::size_t>(count), into);
    });
}

uint32_t IKQString::Hash() const
{
    if (const unsigned char* bytes = Characters8())
        return HashUnits(bytes, Length());
    if (const unsigned short* units = CharactersPtrNoCopy())
        return HashUnits(units, Length());
    // A string with neither kind of storage is read through Get.
    return HashOfLength(Length(), [this](int32_t from, int32_t count, unsigned short* into) {
        Get(into, KQRange(from, count));
    });
}

void IKQString::Describe(IKQStringAppender& out) const
{
    out.Append(const_cast<IKQString*>(this), KQRange(0, Length()));
}

// --- Construction ---

IKQString* IKQString::String()
{
    return KQSTR("");
}

IKQString* IKQString::Create(const unsigned short* units, std::size_t count)
{
    // The units pointer is checked against count before count is narrowed to int32_t.
    KQAssert::CheckBlock(static_cast<long>(count), units);
    return UTF16String::New(units, static_cast<int32_t>(count));
}

IKQString* IKQString::String(const unsigned short* units, std::size_t count)
{
    return KQAutoRelease(Create(units, count));
}

IKQString* IKQString::Create(const char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    KQAssert::CheckNotNull(encoding);
    KQAssert::CheckBlock(static_cast<long>(size), bytes);
    // Encodings other than UTF-8 and US-ASCII are decoded by the builder.
    if (encoding != util::IKQEncoding::UTF8() && encoding != util::IKQEncoding::ASCII()) {
        impl::UTF16BuilderT<255> builder;
        builder.Append(bytes, size, encoding);
        return builder.CreateString();
    }
    auto* input = reinterpret_cast<const unsigned char*>(bytes);
    // US-ASCII decoding takes each byte as one unit, and ASCII text decodes
    // to itself in UTF-8: both keep the bytes.
    if (encoding == util::IKQEncoding::ASCII())
        return Latin1String::New(input, static_cast<int32_t>(size));
    // UTF-8 input that is all ASCII is kept as 8-bit units. Other input is preflighted for its
    // UTF-16 length, decoded into a string of exactly that size, and rejected if Decode stops
    // before the end of the input.
    if (ascii::IsAscii(input, size))
        return Latin1String::NewAscii(input, static_cast<int32_t>(size));
    std::size_t units = encoding->DecodePreflight(input, size);
    unsigned short* target = nullptr;
    // AdoptRef owns the new string, so it is released when Throw unwinds after a failed decode. On
    // success, Leak hands the reference to the caller.
    auto string = AdoptRef<IKQString>(UTF16String::NewUninitialized(static_cast<int32_t>(units), &target));
    std::size_t written = 0;
    if (encoding->Decode(input, size, target, units, written) != size)
        base::KQIllegalArgument::Throw("decode failed");
    return string.Leak();
}

IKQString* IKQString::String(const char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    return KQAutoRelease(Create(bytes, size, encoding));
}

IKQString* IKQString::String(const char* text, util::IKQEncoding* encoding)
{
    KQAssert::CheckNotNull(text);
    // The length comes from strlen, so text must be 0-terminated and the terminator is not part of
    // the string.
    return String(text, std::strlen(text), encoding);
}

IKQString* IKQString::UTF8String(const char* text)
{
    return String(text, util::IKQEncoding::UTF8());
}

IKQString* IKQString::UTF8String(const char* bytes, std::size_t size)
{
    return String(bytes, size, util::IKQEncoding::UTF8());
}

IKQString* IKQString::Create(IKQString* string)
{
    KQAssert::CheckNotNull(string);
    return string->Copy();
}

IKQString* IKQString::CreateWrapper(const unsigned short* units, base::IKQAllocator* allocator)
{
    KQAssert::CheckNotNull(units);
    KQAssert::CheckNotNull(allocator);
    int32_t length = 0;
    // The length counts units up to, but not including, the first 0 unit, so units must be
    // 0-terminated.
    while (units[length])
        ++length;
    return new UTF16Wrapper(units, length, allocator);
}

IKQString* IKQString::Wrap(const unsigned short* units, base::IKQAllocator* allocator)
{
    return KQAutoRelease(CreateWrapper(units, allocator));
}

IKQString* IKQString::CreateWithFormat(const char* format, va_list arguments)
{
    impl::UTF16BuilderT<255> builder;
    builder.AppendFormat(format, arguments);
    return builder.CreateString();
}

IKQString* IKQString::CreateWithFormat(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Every va_start needs a matching va_end on every exit, including when formatting throws,
    // hence the catch and rethrow.
    try {
        IKQString* string = CreateWithFormat(format, arguments);
        va_end(arguments);
        return string;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

IKQString* IKQString::Format(const char* format, va_list arguments)
{
    return KQAutoRelease(CreateWithFormat(format, arguments));
}

IKQString* IKQString::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    try {
        // This calls the va_list overload, which autoreleases the string it creates.
        IKQString* string = Format(format, arguments);
        va_end(arguments);
        return string;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

// --- Inspection ---

bool IKQString::HasPrefix(IKQString* prefix) const
{
    KQAssert::CheckNotNull(prefix);
    int32_t length = prefix->Length();
    // An empty prefix always matches, and a prefix longer than this string never does.
    if (length > Length())
        return false;
    return SameUnits(Units(this), 0, Units(prefix), 0, length);
}

bool IKQString::HasSuffix(IKQString* suffix) const
{
    KQAssert::CheckNotNull(suffix);
    int32_t length = suffix->Length();
    if (length > Length())
        return false;
    // Example: "hello" with the suffix "lo" compares from unit 5 - 2 = 3.
    return SameUnits(Units(this), Length() - length, Units(suffix), 0, length);
}

KQRange IKQString::Find(IKQString* needle) const
{
    return Find(needle, KQRange(0, Length()));
}

KQRange IKQString::Find(IKQString* needle, KQRange within) const
{
    KQAssert::CheckNotNull(needle);
    KQAssert::CheckRange(within, Length());
    int32_t needleLength = needle->Length();
    Units haystack(this);
    Units pattern(needle);
    // A plain scan tries each start in turn. Example: searching "abcabc" for "ca" fails at starts
    // 0 and 1, matches at 2, and returns (2, 2). No match gives location -1 with the needle's
    // length, and an empty needle matches at within.location.
    for (int32_t start = within.location; start + needleLength <= within.End(); ++start) {
        if (SameUnits(haystack, start, pattern, 0, needleLength))
            return KQRange(start, needleLength);
    }
    return KQRange(-1, needleLength);
}

// --- Derived strings ---

IKQString* IKQString::SubString(KQRange range) const
{
    KQAssert::CheckRange(range, Length());
    // An 8-bit string slices its bytes into a new Latin1String, and any other string is read
    // through Get into a new UTF16String.
    if (const unsigned char* bytes = Characters8())
        return KQAutoRelease<IKQString>(Latin1String::New(bytes + range.location, range.length));
    unsigned short* target = nullptr;
    UTF16String* result = UTF16String::NewUninitialized(range.length, &target);
    Get(target, range);
    return KQAutoRelease<IKQString>(result);
}

IKQString* IKQString::SubString(int32_t start, int32_t end) const
{
    // end is exclusive, so SubString(2, 5) is the range (2, 3).
    return SubString(KQRange(start, end - start));
}

IKQString* IKQString::SubString(int32_t start) const
{
    return SubString(KQRange(start, Length() - start));
}

IKQString* IKQString::Concat(IKQString* other) const
{
    KQAssert::CheckNotNull(other);
    const unsigned char* bytes = Characters8();
    const unsigned char* otherBytes = other->Characters8();
    // Two 8-bit strings are joined as 8-bit, and the result is marked ASCII only when both inputs
    // are. Any other pair is widened to 16-bit units through Get.
    if (bytes && otherBytes) {
        auto size = static_cast<std::size_t>(Length());
        auto otherSize = static_cast<std::size_t>(other->Length());
        bool isAscii = ascii::IsAscii(bytes, size) && ascii::IsAscii(otherBytes, otherSize);
        unsigned char* joined = nullptr;
        Latin1String* result = Latin1String::NewUninitialized(Length() + other->Length(), isAscii, &joined);
        std::memcpy(joined, bytes, size);
        std::memcpy(joined + size, otherBytes, otherSize);
        return KQAutoRelease<IKQString>(result);
    }
    unsigned short* target = nullptr;
    UTF16String* result = UTF16String::NewUninitialized(Length() + other->Length(), &target);
    Get(target, KQRange(0, Length()));
    other->Get(target + Length(), KQRange(0, other->Length()));
    return KQAutoRelease<IKQString>(result);
}

IKQString* IKQString::ToUppercase() const
{
    impl::UTF16BuilderT<255> builder;
    builder.Append(const_cast<IKQString*>(this), KQRange(0, Length()));
    builder.ToUppercase();
    return builder.ToString();
}

IKQString* IKQString::ToLowercase() const
{
    impl::UTF16BuilderT<255> builder;
    builder.Append(const_cast<IKQString*>(this), KQRange(0, Length()));
    builder.ToLowercase();
    return builder.ToString();
}

IKQString* IKQString::TrimWhitespace() const
{
    int32_t length = Length();
    // When neither end is whitespace nothing can be trimmed, so this string is returned, retained
    // and autoreleased to match the ownership of a newly built result. An empty string also takes
    // this path.
    if (length == 0 || (!IsWhitespace(Get(0)) && !IsWhitespace(Get(length - 1))))
        return KQAutoRelease(KQRetain(const_cast<IKQString*>(this)));
    impl::UTF16BuilderT<255> builder;
    builder.Append(const_cast<IKQString*>(this), KQRange(0, length));
    builder.TrimWhitespace();
    return builder.ToString();
}

IKQMutableString* IKQString::MutableString() const
{
    // The mutable string is given Length() when it is created and is then filled with this
    // string's units.
    IKQMutableString* copy = IKQMutableString::String(Length());
    copy->Append(const_cast<IKQString*>(this));
    return copy;
}

// --- Numbers ---

int64_t IKQString::LongValue() const
{
    char text[kNumberPrefixUnits + 1];
    NumberPrefix(this, text);
    // There is no error reporting here: text with no leading number gives 0, and the base is
    // always 10.
    return std::strtoll(text, nullptr, 10);
}

double IKQString::DoubleValue() const
{
    char text[kNumberPrefixUnits + 1];
    NumberPrefix(this, text);
    return std::strtod(text, nullptr);
}

int64_t IKQString::ScanLong(int base) const
{
    char text[kNumberPrefixUnits + 1];
    NumberPrefix(this, text);
    char* end = nullptr;
    // errno is cleared so the thrown error carries only what strtoll set, which may be 0. Only
    // text with no number throws, so an out-of-range value returns strtoll's clamped result.
    errno = 0;
    long long value = std::strtoll(text, &end, base);
    if (end == text)
        system::PosixError::Throw("strtoll", errno);
    return value;
}

double IKQString::ScanDouble() const
{
    char text[kNumberPrefixUnits + 1];
    NumberPrefix(this, text);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    // As in ScanLong, only text with no number throws, and an out-of-range value returns strtod's
    // result.
    if (end == text)
        system::PosixError::Throw("strtod", errno);
    return value;
}

}
