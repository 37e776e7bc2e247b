#pragma once

#include "wexa/Forward.h"
#include "wexa/HttpRequest.h"

#include <map>
#include <string>

namespace wexa {

// The transport every HttpRequest performs through. Implementations are used
// from one thread at a time.
class HttpLibrary {
public:
    virtual ~HttpLibrary() = default;

    // Sends one request and fills `response` (status, headers, body). `params`
    // is borrowed for the call. A negative timeout means none. Throws
    // HttpException (or a subclass) when the request cannot be sent or fails
    // below HTTP; an HTTP error status is not an exception.
    virtual void perform(HttpRequest::Method method, const std::string& url,
                         const std::map<std::string, std::string>& headers,
                         const std::map<std::string, Parameter*>& params, HttpResponse& response,
                         int timeoutSeconds, HttpProgressHandler* progress) = 0;

    // Sends later requests through `proxy` ("host:port" or a proxy URL).
    virtual void setProxy(const std::string& proxy) = 0;
    virtual void setProxy(const std::string& proxy, const std::string& user, const std::string& password) = 0;
    // Turns the transfer trace on standard output (or the chosen stream) on or off.
    virtual void setDebug(bool debug) = 0;
};

} // namespace wexa
