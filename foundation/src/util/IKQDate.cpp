/*
 * Gives dates value semantics based on the seconds returned by GetTime. Equality compares those
 * seconds, the hash is their saturated truncation, and the description is platform time text,
 * falling back to the raw number.
 */
#include <kqfoundation/util/IKQDate.h>

#include <cmath>

#include <kqfoundation/data/IKQStringAppender.h>

#include "../../platform/Clock.h"

namespace kqfoundation::util {

namespace {

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int64_t SaturatingTruncate(double value)
{
    if (std::isnan(value))
        return 0;
    // The bounds are tested before the cast because converting an out-of-range double to int64_t
    // is undefined; the literal rounds to 2^63, so that value saturates too.
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

}

bool IKQDate::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* date = dynamic_cast<IKQDate*>(other);
    return date && date->GetTime() == GetTime();
}

uint32_t IKQDate::Hash() const
{
    // Equal times truncate to equal values, so Equals and Hash agree; for example, 1.9 and 1.2
    // hash alike.
    return static_cast<uint32_t>(static_cast<uint64_t>(SaturatingTruncate(GetTime())));
}

void IKQDate::Describe(data::IKQStringAppender& out) const
{
    char text[32];
    double seconds = GetTime();
    // Infinite and NaN times, and any failure of CTimeText, fall back to printing the seconds with
    // %f.
    if (std::isfinite(seconds) && platform::CTimeText(static_cast<long long>(SaturatingTruncate(seconds)), text))
        out.AppendAscii(text);
    else
        out.AppendFormat("%f", seconds);
}

IKQDate* IKQDate::Create(double seconds)
{
    return new util::Date(seconds);
}

IKQDate* IKQDate::Date(double seconds)
{
    return KQAutoRelease(Create(seconds));
}

double IKQDate::Now()
{
    return platform::CurrentTimeSeconds();
}

int64_t Date::GetMillis() const
{
    double millis = m_seconds * 1000.0;
    // Rounds half away from zero: a product of 1.5 gives 2, -1.5 gives -2, and 1.4 gives 1.
    return SaturatingTruncate(millis < 0 ? millis - 0.5 : millis + 0.5);
}

}
