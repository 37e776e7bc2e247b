#pragma once
// Wall-clock time.

namespace kqfoundation::platform {

// Seconds since 1970-01-01 00:00:00 UTC, microsecond resolution.
double CurrentTimeSeconds();

// The C library's ctime text of `seconds` in local time, without its newline
// (24 characters and a terminator); false when the time cannot be shown.
bool CTimeText(long long seconds, char (&text)[32]);

}
