#pragma once
// A growable buffer of UTF-16 code units, with inline room for short texts.
//
// Growth: when n more units are needed and do not fit, the heap block becomes
// (length + n + 264) rounded down to a multiple of 256 units, less the room
// kept in front of the text (for a string header) and one terminator unit.
// CreateString turns that heap block into the string itself without copying.

#include <cstddef>
#include <cstdint>

#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::impl {

class UTF16Builder : public data::IKQStringAppender {
public:
    ~UTF16Builder() override;
    UTF16Builder(const UTF16Builder&) = delete;
    UTF16Builder& operator=(const UTF16Builder&) = delete;

    void Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding) override;
    void AppendAscii(const char* bytes, std::size_t size) override;
    void Append(data::IKQString* string, util::KQRange range) override;
    void Append(const unsigned short* units, std::size_t size) override;
    using IKQStringAppender::Append;
    using IKQStringAppender::AppendAscii;

    void AppendUnit(unsigned short unit);
    void AppendRepeated(unsigned short unit, std::size_t count);
    void Reserve(int32_t extra);
    void Insert(int32_t index, const unsigned short* units, std::size_t size);
    void Insert(int32_t index, data::IKQString* string, util::KQRange range);
    void Delete(util::KQRange range);
    void Replace(util::KQRange range, data::IKQString* string);
    void TrimWhitespace();
    void ToUppercase();
    void ToLowercase();
    void Clear();

    int32_t Length() const { return m_length; }
    const unsigned short* Units() const { return m_units; }
    unsigned short* Units() { return m_units; }

    // A string of the first `length` units; owned / autoreleased. The builder
    // is left empty with its inline buffer.
    data::IKQString* CreateString(int32_t length);
    data::IKQString* CreateString() { return CreateString(m_length); }
    data::IKQString* ToString(int32_t length);
    data::IKQString* ToString() { return ToString(m_length); }

protected:
    UTF16Builder(unsigned short* inlineUnits, uint16_t inlineCapacity);

private:
    void Grow(std::size_t needed);
    bool IsInline() const { return m_units == m_inline; }
    void ResetToInline();

    unsigned short* m_units;
    int32_t m_length = 0;
    int32_t m_capacity;
    uint16_t m_inlineCapacity;
    unsigned short* m_inline;
    void* m_block = nullptr;
};

template<uint16_t InlineUnits> class UTF16BuilderT final : public UTF16Builder {
public:
    UTF16BuilderT() : UTF16Builder(m_storage, InlineUnits) { }

private:
    unsigned short m_storage[InlineUnits];
};

// The same for UTF-8 bytes; every append is converted to UTF-8.
// Growth: (length + n + 512) rounded down to a multiple of 512 bytes, one
// byte kept for a terminator.
class UTF8Builder : public data::IKQStringAppender {
public:
    ~UTF8Builder() override;
    UTF8Builder(const UTF8Builder&) = delete;
    UTF8Builder& operator=(const UTF8Builder&) = delete;

    void Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding) override;
    void AppendAscii(const char* bytes, std::size_t size) override;
    void Append(data::IKQString* string, util::KQRange range) override;
    void Append(const unsigned short* units, std::size_t size) override;
    using IKQStringAppender::Append;
    using IKQStringAppender::AppendAscii;

    void AppendBytes(const char* bytes, std::size_t size);
    void Clear() { m_length = 0; }

    std::size_t Length() const { return m_length; }
    // 0-terminated bytes.
    const char* Bytes();

protected:
    UTF8Builder(char* inlineBytes, uint16_t inlineCapacity);

private:
    void Grow(std::size_t needed);

    char* m_bytes;
    std::size_t m_length = 0;
    std::size_t m_capacity;
    char* m_inline;
};

template<uint16_t InlineBytes> class UTF8BuilderT final : public UTF8Builder {
public:
    UTF8BuilderT() : UTF8Builder(m_storage, InlineBytes) { }

private:
    char m_storage[InlineBytes + 1];
};

}
