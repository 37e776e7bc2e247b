/*
 * Collects one response: its body stream, lower-cased headers and status. The body goes to the
 * caller's stream or to an owned stringstream, and writeBodyChunk records errno when the stream
 * fails. Header lookups ignore case, and body text and the parser lookup both depend on the stream
 * type and the content type.
 */
#include "wexa/HttpResponse.h"

#include "wexa/ResponseParser.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace wexa {

namespace {

std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

} // namespace

HttpResponse::HttpResponse(std::ostream* body, bool ownsStream)
    : m_body(body)
{
    // A null body makes the response write into its own stringstream. With ownsStream, the
    // caller's stream is freed along with the response.
    if (!m_body) {
        m_ownedBody = std::make_unique<std::stringstream>();
        m_body = m_ownedBody.get();
    } else if (ownsStream) {
        m_ownedBody.reset(body);
    }
}

HttpResponse::~HttpResponse() = default;

long HttpResponse::writeBodyChunk(const char* data, long size)
{
    if (size <= 0)
        return 0;
    // errno is cleared first, so a value left by earlier calls is not recorded.
    errno = 0;
    m_body->write(data, size);
    if (m_body->good())
        return size;
    m_bodyWriteError = errno;
    return 0;
}

bool HttpResponse::succeeded() const
{
    // Only 2xx counts as success. For example, 204 passes and 304 does not.
    return m_status >= 200 && m_status <= 299;
}

void HttpResponse::setHeaders(const std::map<std::string, std::string>& headers)
{
    // Earlier headers are replaced. Names are lower-cased so that getHeader ignores case.
    m_headers.clear();
    for (const auto& [name, value] : headers)
        m_headers[toLower(name)] = value;
}

std::string HttpResponse::getHeader(const std::string& name) const
{
    const auto it = m_headers.find(toLower(name));
    return it == m_headers.end() ? std::string() : it->second;
}

std::string HttpResponse::getContentType() const
{
    return getHeader("content-type");
}

bool HttpResponse::matchesContentType(const std::string& prefix) const
{
    return getContentType().starts_with(prefix);
}

std::string HttpResponse::getBodyText() const
{
    // Text is available only from string streams. A file-backed body, for example, gives "".
    if (const auto* stream = dynamic_cast<const std::stringstream*>(m_body))
        return stream->str();
    if (const auto* stream = dynamic_cast<const std::ostringstream*>(m_body))
        return stream->str();
    return {};
}

bool HttpResponse::isParseable() const
{
    // A response is parseable when the registry holds a parser for its content type.
    return getParser() != nullptr;
}

std::shared_ptr<ResponseParser> HttpResponse::getParser() const
{
    return ResponseParserRegistry::find(getContentType());
}

} // namespace wexa
