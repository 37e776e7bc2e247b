/*
 * Hides credentials in text bound for logs: a URL's password, the values of header lines whose
 * name ends in "authorization", and every occurrence of a given secret, each replaced by
 * kRedacted. RedactAuthorizationHeaders splits a block on newlines and hands each line to
 * RedactHeaderLine, which uses EndsWithIgnoringCase to test the name; the other two functions work
 * on the whole string.
 */
#include "wexa/LogRedaction.h"

#include <algorithm>
#include <cctype>

namespace wexa {

namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        // Casting to unsigned char keeps tolower defined for bytes above 0x7F.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string RedactHeaderLine(const std::string& line)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return line;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    if (!EndsWithIgnoringCase(name, "authorization"))
        return line;
    std::string redacted = line.substr(0, colon + 1) + " " + kRedacted;
    // The carriage return of a CRLF line is put back after the value is replaced.
    if (!line.empty() && line.back() == '\r')
        redacted.push_back('\r');
    return redacted;
}

}

std::string RedactUrlPassword(const std::string& url)
{
    const auto separator = url.find("://");
    if (separator == std::string::npos)
        return url;
    const auto authorityStart = separator + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    // Only an '@' up to the end of the authority counts, and the last one wins, so a password
    // holding '@' is covered whole.
    const auto at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || at < authorityStart)
        return url;
    const auto colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + kRedacted + url.substr(at);
}

std::string RedactAuthorizationHeaders(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Using <= lets the last segment through, even an empty one after a final newline, and an
    // empty text yields an empty result.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        result += RedactHeaderLine(line);
        if (end == std::string::npos)
            break;
        result.push_back('\n');
        start = end + 1;
    }
    return result;
}

std::string RedactSecret(const std::string& text, const std::string& secret)
{
    // An empty secret would be found at every position, so the text is returned as is.
    if (secret.empty())
        return text;
    std::string result;
    std::size_t start = 0;
    // Matches are replaced left to right without overlap: in "a-xxx" with secret "xx", only the
    // first two x's go.
    for (auto found = text.find(secret); found != std::string::npos; found = text.find(secret, start)) {
        result.append(text, start, found - start);
        result += kRedacted;
        start = found + secret.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

}
