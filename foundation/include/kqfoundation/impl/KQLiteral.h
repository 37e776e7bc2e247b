#pragma once
// Strings viewing a byte string, one code unit per byte.

#include <kqfoundation/data/IKQString.h>

namespace kqfoundation::impl {

class KQASCIIWrapper : public data::IKQString {
public:
    KQASCIIWrapper(const char* bytes, int32_t length) : m_bytes(bytes), m_length(length) { }
    constexpr KQASCIIWrapper(base::immortal_t tag, const char* bytes, int32_t length)
        : IKQString(tag), m_bytes(bytes), m_length(length) { }

    int32_t Length() const override { return m_length; }
    unsigned short Get(int32_t index) const override;
    void Get(unsigned short* out, util::KQRange range) const override;
    const unsigned short* CharactersPtrNoCopy() const override { return nullptr; }
    const unsigned char* Characters8() const override { return reinterpret_cast<const unsigned char*>(m_bytes); }

    const char* Bytes() const { return m_bytes; }

private:
    const char* m_bytes;
    int32_t m_length;
};

// The immortal kind, made only by the literal cache.
class KQLiteral final : public KQASCIIWrapper {
public:
    constexpr KQLiteral(base::immortal_t tag, const char* bytes, int32_t length)
        : KQASCIIWrapper(tag, bytes, length), m_isAscii(AllBelow0x80(bytes, length)) { }
    data::IKQString* Copy() const override;

    // True when every byte is below 0x80 (the text is its own UTF-8 form),
    // found once when the literal is made: writers ask on every use.
    bool IsAsciiText() const { return m_isAscii; }

private:
    static constexpr bool AllBelow0x80(const char* bytes, int32_t length)
    {
        unsigned bits = 0;
        for (int32_t index = 0; index < length; ++index)
            bits |= static_cast<unsigned char>(bytes[index]);
        return bits < 0x80;
    }

    bool m_isAscii;
};

// One per process: 512 slots, at most 384 literals; the 385th is fatal.
class KQLiteralCache {
public:
    static constexpr int kSlots = 512;
    static constexpr int kMaxLiterals = 384;

    static data::IKQString* Add(KQLiteral* hint, const char* chars, std::size_t length);
};

}
