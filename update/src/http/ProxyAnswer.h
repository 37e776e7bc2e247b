#pragma once
// One answer of the system's proxy lookup, "scheme://[user[:password]@]host[:port][/]",
// taken apart.

#include <optional>
#include <string>

namespace talvo_kta::http {

struct ProxyAnswer {
    std::string scheme; // lower case: "direct", "http", "https", "socks5", …
    std::string host;   // an IPv6 address keeps its brackets
    std::optional<int> port;
    std::optional<std::string> username; // percent-decoded
    std::optional<std::string> password; // percent-decoded
};

// Nothing for text that is not such an address (no "://", a bad port).
std::optional<ProxyAnswer> ParseProxyAnswer(const std::string& text);

}
