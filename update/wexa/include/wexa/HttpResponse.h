#pragma once

#include "wexa/Forward.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace wexa {

// Status, headers (names lower-cased) and body of one response. The body goes
// to the stream given at construction, or to an owned string stream when none
// is given.
class HttpResponse {
public:
    // A null `body` makes the response create and own a std::stringstream.
    // With `ownsStream` the response deletes `body` when it is destroyed.
    explicit HttpResponse(std::ostream* body = nullptr, bool ownsStream = false);
    virtual ~HttpResponse();

    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    // Appends a chunk of the body; returns the bytes written, which is less
    // than `size` when the stream failed (the transfer then aborts).
    virtual long writeBodyChunk(const char* data, long size);
    // The errno of the write that failed the body stream (a full disk, say);
    // 0 while none failed or when the stream gave no reason.
    int getBodyWriteError() const { return m_bodyWriteError; }
    // Status in 200..299.
    virtual bool succeeded() const;

    // 400 until a response has arrived.
    int getStatus() const { return m_status; }
    void setStatus(int status) { m_status = status; }

    // The URL the final answer came from (after redirects); "" before a
    // transfer. Set also when the transfer failed.
    const std::string& getEffectiveUrl() const { return m_effectiveUrl; }
    void setEffectiveUrl(const std::string& url) { m_effectiveUrl = url; }
    // The status a proxy answered to CONNECT (0 when none was asked).
    int getProxyStatus() const { return m_proxyStatus; }
    void setProxyStatus(int status) { m_proxyStatus = status; }

    // Replaces all headers, lower-casing each name.
    void setHeaders(const std::map<std::string, std::string>& headers);
    const std::map<std::string, std::string>& getHeaders() const { return m_headers; }
    // Value of the header of that name (any case), or "" when absent.
    std::string getHeader(const std::string& name) const;
    std::string getContentType() const;
    bool matchesContentType(const std::string& prefix) const;

    std::ostream* getBodyStream() const { return m_body; }
    // The whole body when it went to a string stream, else "".
    std::string getBodyText() const;

    // A response parser is registered for a prefix of the content type.
    bool isParseable() const;
    // That parser, or null.
    std::shared_ptr<ResponseParser> getParser() const;

private:
    int m_status = 400;
    int m_proxyStatus = 0;
    int m_bodyWriteError = 0;
    std::string m_effectiveUrl;
    std::map<std::string, std::string> m_headers;
    std::ostream* m_body;
    std::unique_ptr<std::ostream> m_ownedBody;
};

} // namespace wexa
