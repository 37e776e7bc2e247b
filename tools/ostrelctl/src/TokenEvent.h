#pragma once
// The agent's token event, "<data><status>S</status><details>B</details>
// <extensionId>E</extensionId></data>", read with an XML parser: the details
// hold whatever the identity server sent (megabytes, for some servers), so
// nothing here backtracks or recurses over them.

#include <optional>
#include <string>

namespace ostrelctl {

struct TokenEvent {
    long status = 0;
    std::string details; // base 64 as sent, line breaks included
    std::string extensionId;
};

// Nothing when `data` is not a token event's text.
std::optional<TokenEvent> ParseTokenEvent(const std::string& data);

// Standard base 64 to bytes; line breaks and padding are skipped.
std::string DecodeBase64(const std::string& text);

// A failed token event in words: what its status means and, when the
// details carry {"error", "error_description"}, what the server said.
std::string DescribeTokenFailure(const TokenEvent& event);

// The words for a status of the identity library or the agent.
std::string DescribeIdentityStatus(long status);

} // namespace ostrelctl
