/*
 * One HTTP request made of a method, base URL, path, headers and owned parameters. perform builds
 * a map of raw parameter pointers and fills URL placeholders from it, removing the ones used. It
 * can validate the request as UTF-8, then passes everything to the process-wide HttpLibrary
 * between the beforePerform and afterPerform hooks. The library and both UTF-8 flags are static,
 * so they are shared by every request. setHttpLibrary must be called before any perform.
 */
#include "wexa/HttpRequest.h"

#include "ErrorTexts.h"
#include "wexa/HttpException.h"
#include "wexa/HttpLibrary.h"
#include "wexa/HttpResponse.h"
#include "wexa/Parameter.h"
#include "wexa/StringParameter.h"
#include "wexa/UTF8Validator.h"
#include "wexa/UriEncoding.h"

#include <set>
#include <utility>

namespace wexa {

HttpLibrary* HttpRequest::s_httpLibrary = nullptr;
// By default requests are checked for UTF-8 and responses are not.
bool HttpRequest::s_verifyUTF8Requests = true;
bool HttpRequest::s_verifyUTF8Responses = false;

HttpRequest::HttpRequest(Method method, std::string baseUrl, std::string path)
    : m_method(method)
    , m_baseUrl(std::move(baseUrl))
    , m_path(std::move(path))
{
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::setHeader(const std::string& name, const std::string& value)
{
    m_headers[name] = value;
}

void HttpRequest::setParameter(const std::string& name, std::unique_ptr<Parameter> parameter)
{
    // The request owns its parameters, and a parameter set again under the same name frees the old
    // one.
    m_params[name] = std::move(parameter);
}

void HttpRequest::setParameter(const std::string& name, const std::string& value)
{
    setParameter(name, std::make_unique<StringParameter>(value));
}

Parameter* HttpRequest::getParameter(const std::string& name) const
{
    const auto it = m_params.find(name);
    // The pointer stays valid only while this request still holds the parameter.
    return it == m_params.end() ? nullptr : it->second.get();
}

void HttpRequest::setHttpLibrary(HttpLibrary* library)
{
    s_httpLibrary = library;
}

HttpLibrary* HttpRequest::getHttpLibrary()
{
    return s_httpLibrary;
}

void HttpRequest::setVerifyUTF8Requests(bool verify)
{
    s_verifyUTF8Requests = verify;
}

void HttpRequest::setVerifyUTF8Responses(bool verify)
{
    s_verifyUTF8Responses = verify;
}

// A missing or null parameter fills its placeholder with an empty string.
std::string HttpRequest::getInterpolatedValue(const std::string&, const Parameter* parameter)
{
    if (!parameter || parameter->isNull())
        return {};
    return parameter->getStringValue();
}

void HttpRequest::beforePerform(const std::string&, std::map<std::string, Parameter*>&)
{
}

void HttpRequest::afterPerform(HttpResponse&)
{
}

std::string HttpRequest::buildUrl(std::map<std::string, Parameter*>& params)
{
    // A "/" is added only for a non-empty path that lacks one.
    std::string url = m_baseUrl;
    if (!m_path.empty() && m_path.front() != '/')
        url.push_back('/');
    url += m_path;

    // Encoded values hold no "{", so every pass removes one placeholder and
    // the loop ends.
    std::set<std::string> interpolated;
    for (auto open = url.find('{'); open != std::string::npos; open = url.find('{')) {
        const auto close = url.find('}', open);
        if (close == std::string::npos)
            throw HttpException(texts::kUnterminatedPlaceholder + url);
        // The name is the text between the braces, so "{}" looks up an empty name.
        const std::string name = url.substr(open + 1, close - open - 1);
        const auto it = params.find(name);
        const Parameter* parameter = it == params.end() ? nullptr : it->second;
        // For example, path "items/{id}" with id "a b" gives ".../items/a%20b". A missing id gives
        // ".../items/".
        url.replace(open, close - open + 1, uriEncode(getInterpolatedValue(name, parameter)));
        interpolated.insert(name);
    }
    // Names are erased only after the loop, so a placeholder used twice finds its parameter both
    // times.
    for (const auto& name : interpolated)
        params.erase(name);
    return url;
}

void HttpRequest::verifyRequestText(const std::string& url, const std::map<std::string, Parameter*>& params) const
{
    UTF8Validator::check(url, "URI");
    for (const auto& [name, parameter] : params) {
        // Multipart parameters are skipped. Header values are checked, but header names are not.
        if (parameter && !parameter->isNull() && !parameter->isMultipart())
            UTF8Validator::check(parameter->getStringValue(), "parameter " + name);
    }
    for (const auto& [name, value] : m_headers)
        UTF8Validator::check(value, "header " + name);
}

HttpResponse& HttpRequest::perform(HttpResponse& response, HttpProgressHandler* progress)
{
    // A non-owning view of the parameters: buildUrl and the hooks can remove entries without
    // touching m_params.
    std::map<std::string, Parameter*> params;
    for (const auto& [name, parameter] : m_params)
        params.emplace(name, parameter.get());

    const std::string url = buildUrl(params);
    // Validation runs before the library check, so bad text is reported even when no library is
    // set.
    if (s_verifyUTF8Requests)
        verifyRequestText(url, params);
    if (!s_httpLibrary)
        throw HttpException(texts::kNoHttpLibrary);

    beforePerform(url, params);
    s_httpLibrary->perform(m_method, url, m_headers, params, response, m_timeoutSeconds, progress);
    afterPerform(response);

    // The body is checked only for a 2xx response whose content type has a registered parser.
    if (s_verifyUTF8Responses && response.succeeded() && response.isParseable())
        UTF8Validator::check(response.getBodyText(), "response body");
    return response;
}

HttpResponse& HttpRequest::performOrThrow(HttpResponse& response, HttpProgressHandler* progress)
{
    perform(response, progress);
    // The message names the path, not the full URL, and includes the whole response body.
    if (!response.succeeded())
        throw HttpException(texts::kApiCallPrefix + m_path + texts::kApiCallResponse + response.getBodyText());
    return response;
}

} // namespace wexa
