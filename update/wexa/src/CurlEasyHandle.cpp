/*
 * Deleter that lets a smart pointer free a libcurl easy handle with curl_easy_cleanup.
 */
#include "wexa/CurlEasyHandle.h"

#include <curl/curl.h>

namespace wexa {

void CurlEasyCleanup::operator()(void* handle) const noexcept
{
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

} // namespace wexa
