#pragma once

#include <memory>

namespace wexa {

// Deleter for a libcurl easy handle (CURL* is void*, so no curl header is needed here).
struct CurlEasyCleanup {
    void operator()(void* handle) const noexcept;
};

// Owns one easy handle; curl_easy_cleanup runs when it goes.
using CurlEasyHandle = std::unique_ptr<void, CurlEasyCleanup>;

} // namespace wexa
