#pragma once
// How every transfer of the update code treats redirects and encodings, in
// one place for both HTTP layers (HttpConnection's own handle and wexa).

#include <curl/curl.h>

#include <string>

namespace wexa {
class CurlLibrary;
}

namespace talvo_kta::http {

// Redirects followed in a row; one more is a failure (a loop ends there).
inline constexpr long kMaxRedirects = 5;

// Follow redirects (never from https to another scheme) and accept every
// encoding libcurl decodes, so checksums and the manifest parser see the
// bytes the publisher wrote.
void ApplyTransferPolicy(wexa::CurlLibrary& library);
void ApplyTransferPolicy(CURL* handle, const std::string& url);

}
