/*
 * Reads the wall clock as fractional seconds and formats a second count as local time in asctime's
 * layout.
 */
#include "../Clock.h"

#include <sys/time.h>
#include <time.h>

#include <cstring>

namespace kqfoundation::platform {

double CurrentTimeSeconds()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    // Microseconds become the fraction: tv_sec 10 with tv_usec 250000 gives 10.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

bool CTimeText(long long seconds, char (&text)[32])
{
    auto time = static_cast<time_t>(seconds);
    tm local {};
    if (!localtime_r(&time, &local))
        return false;
    // asctime_r writes 26 bytes for four-digit years and refuses wider ones.
    char buffer[64];
    if (!asctime_r(&local, buffer))
        return false;
    std::size_t length = std::strlen(buffer);
    // asctime_r ends its text with a newline; dropping it leaves 24 characters, which fit in
    // `text` with the terminator.
    if (length > 0 && buffer[length - 1] == '\n')
        --length;
    if (length >= sizeof text)
        return false;
    std::memcpy(text, buffer, length);
    text[length] = 0;
    return true;
}

}
