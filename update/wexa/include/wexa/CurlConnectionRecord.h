#pragma once

#include "wexa/CurlEasyHandle.h"

#include <ctime>
#include <string>

namespace wexa {

// An idle easy handle kept by a pool, with the key it was released under and
// the time (seconds since the epoch) it went into the pool.
struct CurlConnectionRecord {
    CurlEasyHandle handle;
    std::string key;
    std::time_t releasedAt = 0;
};

} // namespace wexa
