#pragma once

#include <cstdint>
#include <ctime>

namespace pkg::zip {

// The packed MS-DOS date and time pair of the ZIP records: time is
// hours<<11 | minutes<<5 | seconds/2, date is (year-1980)<<9 | month<<5 | day.
struct DOSTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1u << 5) | 1u;  // 1980-01-01 00:00:00

    // Local calendar time to DOS form (years before 1980 clamp to 1980,
    // after 2107 to 2107).
    static DOSTime fromTime(std::time_t when);
    // DOS form to local calendar time (out-of-range fields are normalised).
    std::time_t toTime() const;
};

// The current local time in DOS form.
DOSTime getDOSTime();

} // namespace pkg::zip
