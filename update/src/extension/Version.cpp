/*
 * Provides immutable version values made of three non-negative parts and an optional special text.
 * The text factory delegates to VersionParser. Comparison orders by major, minor and micro, then
 * by the special part's UTF-8 bytes, and a missing special compares like an empty one.
 */
#include <merx/extension/Version.h>

#include <cstring>

namespace merx::extension {

using kqfoundation::base::KQIllegalArgument;

IVersion* IVersion::Version(int32_t major, int32_t minor, int32_t micro, IKQString* special)
{
    return kqfoundation::KQAutoRelease<IVersion>(new merx::extension::Version(major, minor, micro, special));
}

IVersion* IVersion::Version(IKQString* text)
{
    return VersionParser::Parse(text);
}

namespace {

// Every constructor argument passes through here, so every Version holds parts in the range 0 to
// kPartLimit-1.
int32_t CheckedPart(int32_t part)
{
    if (part < 0)
        KQIllegalArgument::Throw("A version part may not be negative: %d", part);
    if (part >= Version::kPartLimit)
        KQIllegalArgument::Throw("A version part may only have up to 9 digits (0 - 999999999): %d", part);
    return part;
}

// The special part as UTF-8 bytes; null counts as empty.
std::string SpecialBytes(IKQString* special)
{
    return special ? std::string(special->UTF8String()) : std::string();
}

}

Version::Version(int32_t major, int32_t minor, int32_t micro, IKQString* special)
    : m_major(CheckedPart(major))
    , m_minor(CheckedPart(minor))
    , m_micro(CheckedPart(micro))
    , m_special(special ? kqfoundation::AdoptRef(special->Copy()) : Ref<IKQString>())
{
}

void Version::Describe(kqfoundation::data::IKQStringAppender& out) const
{
    if (m_special)
        out.AppendFormat("%d.%d.%d.%@", m_major, m_minor, m_micro, m_special.Get());
    else
        out.AppendFormat("%d.%d.%d", m_major, m_minor, m_micro);
}

int Version::Compare(IVersion* other)
{
    kqfoundation::base::KQAssert::CheckNotNull(other);
    int32_t mine[] = { m_major, m_minor, m_micro };
    int32_t theirs[] = { other->GetMajor(), other->GetMinor(), other->GetMicro() };
    for (int i = 0; i < 3; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    }
    // Byte-wise comparison: 1.2.3 sorts before 1.2.3.beta, because "" is less than "beta". The
    // result can be any negative or positive int, not just -1 or 1.
    return SpecialBytes(m_special).compare(SpecialBytes(other->GetSpecial()));
}

bool Version::IsEqual(IVersion* other)
{
    return Compare(other) == 0;
}

bool Version::IsGreater(IVersion* other)
{
    return Compare(other) > 0;
}

bool Version::IsLesser(IVersion* other)
{
    return Compare(other) < 0;
}

}
