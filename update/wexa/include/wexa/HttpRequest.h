#pragma once

#include "wexa/Forward.h"

#include <map>
#include <memory>
#include <string>

namespace wexa {

// One HTTP request: method, base URL plus path (which may hold "{name}"
// placeholders filled from the parameters), headers, parameters and a time-out.
//
// Every request performs through one process-wide HttpLibrary set with
// setHttpLibrary(); that pointer is not synchronised, so requests must not be
// performed on two threads at once.
class HttpRequest {
public:
    enum Method { GET = 0, POST = 1, PUT = 2, HEAD = 3, DELETE = 4 };

    HttpRequest(Method method, std::string baseUrl, std::string path);
    virtual ~HttpRequest();

    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    Method getMethod() const { return m_method; }
    const std::string& getBaseUrl() const { return m_baseUrl; }
    const std::string& getPath() const { return m_path; }

    void setHeader(const std::string& name, const std::string& value);
    const std::map<std::string, std::string>& getHeaders() const { return m_headers; }

    // Takes ownership of `parameter`; a parameter of the same name is replaced.
    void setParameter(const std::string& name, std::unique_ptr<Parameter> parameter);
    // Shorthand for a plain string parameter.
    void setParameter(const std::string& name, const std::string& value);
    // The parameter of that name, or null.
    Parameter* getParameter(const std::string& name) const;

    // Whole-transfer time-out in seconds; -1 (the default) means none.
    void setTimeout(int seconds) { m_timeoutSeconds = seconds; }
    int getTimeout() const { return m_timeoutSeconds; }

    // Builds the URL, checks the request's text is UTF-8 (when enabled) and
    // performs through the process-wide library. Returns `response`.
    // Throws EncodingException for non-UTF-8 text, HttpException when no
    // library is set or a placeholder has no closing "}", and whatever the
    // library throws. An HTTP error status is not an exception here.
    HttpResponse& perform(HttpResponse& response, HttpProgressHandler* progress = nullptr);
    // As perform(), and throws HttpException "API call to <path> failed.\n
    // Response: <body>" when the status is not 2xx.
    HttpResponse& performOrThrow(HttpResponse& response, HttpProgressHandler* progress = nullptr);

    // Not owned; must outlive the requests performed through it.
    static void setHttpLibrary(HttpLibrary* library);
    static HttpLibrary* getHttpLibrary();
    // Request URL, parameters and headers are checked for UTF-8 (default on).
    static void setVerifyUTF8Requests(bool verify);
    // Bodies of successful, parseable responses are checked (default off).
    static void setVerifyUTF8Responses(bool verify);

protected:
    // The text put in place of "{name}" before URI encoding; `parameter` may
    // be null when the request has none of that name.
    virtual std::string getInterpolatedValue(const std::string& name, const Parameter* parameter);
    virtual void beforePerform(const std::string& url, std::map<std::string, Parameter*>& params);
    virtual void afterPerform(HttpResponse& response);

private:
    std::string buildUrl(std::map<std::string, Parameter*>& params);
    void verifyRequestText(const std::string& url, const std::map<std::string, Parameter*>& params) const;

    Method m_method;
    std::string m_baseUrl;
    std::string m_path;
    std::map<std::string, std::string> m_headers;
    std::map<std::string, std::unique_ptr<Parameter>> m_params;
    int m_timeoutSeconds = -1;

    static HttpLibrary* s_httpLibrary;
    static bool s_verifyUTF8Requests;
    static bool s_verifyUTF8Responses;
};

} // namespace wexa
