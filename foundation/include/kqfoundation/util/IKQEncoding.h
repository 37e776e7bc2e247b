#pragma once
// Byte encodings of UTF-16 text: UTF-8 and US-ASCII (immortal singletons).

#include <cstddef>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

class IKQEncoding : public IKQType {
public:
    using IKQType::IKQType;

    // Returns units consumed; a null `out` only counts.
    virtual std::size_t Encode(const unsigned short* units, std::size_t count, unsigned char lossByte,
        unsigned char* out, std::size_t outSize, std::size_t& bytesWritten) const = 0;
    // Returns bytes consumed; a null `out` only counts.
    virtual std::size_t Decode(const unsigned char* bytes, std::size_t count, unsigned short* out,
        std::size_t outSize, std::size_t& unitsWritten) const = 0;
    virtual std::size_t EncodePreflight(const unsigned short* units, std::size_t count, unsigned char lossByte) const;
    virtual std::size_t DecodePreflight(const unsigned char* bytes, std::size_t count) const;
    virtual std::size_t MaxBytesForChars(std::size_t count) const = 0;
    virtual bool IsASCIISuperset() const = 0;
    virtual bool IsUnicode() const = 0;
    virtual unsigned MaxValidCodePoint() const = 0;
    virtual const char* GetName() const = 0;

    void Describe(data::IKQStringAppender& out) const override;

    static IKQEncoding* ASCII();
    static IKQEncoding* UTF8();
};

class ASCII final : public IKQEncoding {
public:
    using IKQEncoding::IKQEncoding;
    std::size_t Encode(const unsigned short* units, std::size_t count, unsigned char lossByte, unsigned char* out,
        std::size_t outSize, std::size_t& bytesWritten) const override;
    std::size_t Decode(const unsigned char* bytes, std::size_t count, unsigned short* out, std::size_t outSize,
        std::size_t& unitsWritten) const override;
    std::size_t MaxBytesForChars(std::size_t count) const override { return count; }
    bool IsASCIISuperset() const override { return true; }
    bool IsUnicode() const override { return false; }
    unsigned MaxValidCodePoint() const override { return 127; }
    const char* GetName() const override { return "US-ASCII"; }
};

class UTF8 final : public IKQEncoding {
public:
    using IKQEncoding::IKQEncoding;
    std::size_t Encode(const unsigned short* units, std::size_t count, unsigned char lossByte, unsigned char* out,
        std::size_t outSize, std::size_t& bytesWritten) const override;
    // Lenient: the lead byte says how many bytes follow; 5- and 6-byte forms
    // and values past U+10FFFF become U+FFFD, encoded surrogates are kept. A
    // following byte that is not 10xxxxxx ends the sequence early: the bytes
    // before it become one U+FFFD and decoding goes on at that byte. Stops
    // before a sequence cut off by the end of the input.
    std::size_t Decode(const unsigned char* bytes, std::size_t count, unsigned short* out, std::size_t outSize,
        std::size_t& unitsWritten) const override;
    std::size_t MaxBytesForChars(std::size_t count) const override { return 3 * count; }
    bool IsASCIISuperset() const override { return true; }
    bool IsUnicode() const override { return true; }
    unsigned MaxValidCodePoint() const override { return 0x10FFFF; }
    const char* GetName() const override { return "UTF-8"; }
};

}
