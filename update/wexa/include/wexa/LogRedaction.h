#pragma once
// Keeps secrets out of log lines and traces: every password becomes "***".

#include <string>

namespace wexa {

inline constexpr const char* kRedacted = "***";

// "scheme://user:password@host…" → "scheme://user:***@host…"; other text unchanged.
std::string RedactUrlPassword(const std::string& url);

// Header lines whose name ends in "authorization" (Authorization,
// Proxy-Authorization, any case) keep their name; the value becomes "***".
std::string RedactAuthorizationHeaders(const std::string& text);

// Every occurrence of `secret` becomes "***" (nothing for an empty secret).
std::string RedactSecret(const std::string& text, const std::string& secret);

}
