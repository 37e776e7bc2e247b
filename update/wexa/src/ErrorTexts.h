/*
 * Fixed message texts. Some are thrown as they are, and others are prefixes joined at the throw
 * site to a URL, path or body.
 */
#pragma once

// Every fixed message text the library raises, in one place.
namespace wexa::texts {

inline constexpr const char* kPerformFailed = "curl_easy_perform failed";
inline constexpr const char* kSetOptionFailed = "curl_easy_setopt failed";
inline constexpr const char* kInitFailed = "curl_easy_init failed";
inline constexpr const char* kMimeFailed = "curl_mime_init failed";
inline constexpr const char* kProgressRejected = "Progress callback rejected network request";
inline constexpr const char* kPutMisconfigured = "PUT request misconfigured: expecting 1 multipart parameter";
inline constexpr const char* kNonUtf8Prefix = "Non-UTF8 value encountered in ";
inline constexpr const char* kApiCallPrefix = "API call to ";
// performOrThrow builds "API call to " + path + this + body. For example, path "v1/items" with
// body "denied" gives "API call to v1/items failed.\nResponse: denied".
inline constexpr const char* kApiCallResponse = " failed.\nResponse: ";
inline constexpr const char* kNoHttpLibrary = "No HTTP library set for the request";
// buildUrl appends the whole URL it has built so far.
inline constexpr const char* kUnterminatedPlaceholder = "Unterminated placeholder in URL template: ";
inline constexpr const char* kStreamReadFailed = "Reading the request body stream failed";
inline constexpr const char* kCannotOpenFile = "Cannot open file for upload: ";

} // namespace wexa::texts
