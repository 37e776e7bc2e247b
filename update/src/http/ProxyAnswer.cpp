#include "http/ProxyAnswer.h"

#include <algorithm>
#include <cctype>

namespace talvo_kta::http {

namespace {

constexpr int kMaxPort = 65535;

// One hex digit's value in either case, -1 for any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it that are both hex, otherwise it stays literal:
        // "p%40ss" gives "p@ss", "50%" stays "50%".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

std::optional<int> ParsePort(const std::string& digits, bool& valid)
{
    // An empty digit string, as in "proxy:", is a valid absent port, so valid stays true.
    valid = true;
    if (digits.empty())
        return std::nullopt;
    // At most five digits keeps stoi within int; 0 and values above 65535 are then refused.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        valid = false;
        return std::nullopt;
    }
    int port = std::stoi(digits);
    if (port <= 0 || port > kMaxPort) {
        valid = false;
        return std::nullopt;
    }
    return port;
}

}

std::optional<ProxyAnswer> ParseProxyAnswer(const std::string& text)
{
    const auto separator = text.find("://");
    if (separator == std::string::npos || separator == 0)
        return std::nullopt;
    ProxyAnswer answer;
    answer.scheme = text.substr(0, separator);
    std::transform(answer.scheme.begin(), answer.scheme.end(), answer.scheme.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    std::string authority = text.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));

    // The last '@' ends the user info, so an unencoded '@' may sit inside it; the first ':' of the
    // user info splits user from password.
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = userInfo.find(':');
        answer.username = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            answer.password = PercentDecode(userInfo.substr(colon + 1));
    }

    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // The brackets stay in the host: "[::1]:3128" gives host "[::1]" and port text "3128".
        answer.host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        // The last colon splits: "proxy:8080" gives "proxy" and "8080"; with no colon the whole
        // authority is the host.
        const auto colon = authority.rfind(':');
        answer.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    bool portValid = true;
    answer.port = ParsePort(portText, portValid);
    if (!portValid)
        return std::nullopt;
    return answer;
}

}
