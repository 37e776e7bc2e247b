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
    bool Equals(IKQType* other) const override;

    const char* Bytes() const { return m_bytes; }

private:
    const char* m_bytes;
    int32_t m_length;
};

// The immortal kind, made only by the literal cache.
class KQLiteral final : public KQASCIIWrapper {
public:
    constexpr KQLiteral(base::immortal_t tag, const char* bytes, int32_t length)
        : KQASCIIWrapper(tag, bytes, length) { }
    data::IKQString* Copy() const override;
};

// One per process: 512 slots, at most 384 literals; the 385th is fatal.
class KQLiteralCache {
public:
    static constexpr int kSlots = 512;
    static constexpr int kMaxLiterals = 384;

    static data::IKQString* Add(KQLiteral* hint, const char* chars, std::size_t length);
};

}
