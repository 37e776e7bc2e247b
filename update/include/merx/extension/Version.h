#pragma once
// Version numbers "major.minor.micro[.special]" of extensions and runtimes.
// The three numbers compare numerically; when they are equal, the special
// parts compare as UTF-8 byte strings, a missing one counting as empty (so
// 1.0.0.b > 1.0.0.a > 1.0.0, and 1.0.0.10 < 1.0.0.9).

#include <cstdint>

#include <kqfoundation/kqfoundation.h>

namespace merx::extension {

using kqfoundation::IKQType;
using kqfoundation::Ref;
using kqfoundation::data::IKQString;

class IVersion : public IKQType {
public:
    using IKQType::IKQType;
    virtual int32_t GetMajor() = 0;
    virtual int32_t GetMinor() = 0;
    virtual int32_t GetMicro() = 0;
    // May be null.
    virtual IKQString* GetSpecial() = 0;
    virtual bool IsEqual(IVersion* other) = 0;
    virtual bool IsGreater(IVersion* other) = 0;
    virtual bool IsLesser(IVersion* other) = 0;

    // Each part 0..999999999, else KQIllegalArgument; autoreleased.
    static IVersion* Version(int32_t major, int32_t minor, int32_t micro, IKQString* special);
    // Parses the text (VersionParser::Parse); autoreleased.
    static IVersion* Version(IKQString* text);
};

class Version final : public IVersion {
public:
    static constexpr int32_t kPartLimit = 1000000000;

    Version(int32_t major, int32_t minor, int32_t micro, IKQString* special);

    // "%d.%d.%d.%@" with a special part, "%d.%d.%d" without.
    void Describe(kqfoundation::data::IKQStringAppender& out) const override;
    int32_t GetMajor() override { return m_major; }
    int32_t GetMinor() override { return m_minor; }
    int32_t GetMicro() override { return m_micro; }
    IKQString* GetSpecial() override { return m_special.Get(); }
    bool IsEqual(IVersion* other) override;
    bool IsGreater(IVersion* other) override;
    bool IsLesser(IVersion* other) override;

private:
    // Negative, zero or positive as this version is below, equal to or above the other.
    int Compare(IVersion* other);

    int32_t m_major;
    int32_t m_minor;
    int32_t m_micro;
    Ref<IKQString> m_special;
};

class VersionParser {
public:
    // "1" → 1.0.0, "1.2" → 1.2.0, "1.2.3.beta" → 1.2.3 with special "beta";
    // anything else throws KQIllegalArgument. Autoreleased.
    static IVersion* Parse(IKQString* text);
};

}
