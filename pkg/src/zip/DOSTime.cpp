#include "pkg/zip/DOSTime.h"

#include <algorithm>

namespace pkg::zip {

DOSTime DOSTime::fromTime(std::time_t when)
{
    std::tm local{};
    if (!localtime_r(&when, &local))
        return DOSTime{};
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    DOSTime result;
    result.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    result.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return result;
}

std::time_t DOSTime::toTime() const
{
    std::tm fields{};
    fields.tm_year = ((date >> 9) & 0x7F) + 80;
    fields.tm_mon = ((date >> 5) & 0x0F) - 1;
    fields.tm_mday = date & 0x1F;
    fields.tm_hour = (time >> 11) & 0x1F;
    fields.tm_min = (time >> 5) & 0x3F;
    fields.tm_sec = (time & 0x1F) * 2;
    // Read as UTC, then shifted by the local offset in force at that time.
    // (mktime would do the same but looks at the time-zone file again on
    // every call, which costs several system calls per extracted file.)
    const std::time_t asUTC = timegm(&fields);
    std::tm local{};
    std::time_t guess = asUTC;
    for (int pass = 0; pass < 2; ++pass) {
        if (!localtime_r(&guess, &local))
            return asUTC;
        guess = asUTC - local.tm_gmtoff;
    }
    return guess;
}

DOSTime getDOSTime()
{
    return DOSTime::fromTime(std::time(nullptr));
}

} // namespace pkg::zip
