/*
 * Runs one wexa request and turns its failures into TransferFailure exceptions that keep wexa's
 * text in what() and add readable words. PerformExplained lends the library for the call. It then
 * uses ExplainCurlFailure when libcurl throws, or ExplainStatus when the status is not a success.
 * Both show the URL through RedactUrlPassword and may append RedirectNote.
 */
#include "http/TransferFailure.h"

#include "http/LogRedaction.h"
#include "http/RequestLibraryScope.h"
#include "http/TransferPolicy.h"

#include <kqfoundation/util/KQLog.h>

#include <wexa/CurlException.h>
#include <wexa/CurlLibrary.h>
#include <wexa/HttpRequest.h>
#include <wexa/HttpResponse.h>

#include <curl/curl.h>

#include <strings.h>

namespace talvo_kta {

using kqfoundation::util::KQLog;

TransferFailure::TransferFailure(const std::string& message, std::string words)
    : wexa::HttpException(message)
    , m_words(std::move(words))
{
}

namespace http {

namespace {

constexpr const char* kInvalidResponseCode = "Invalid Response Code";
constexpr int kProxyAuthenticationRequired = 407;

std::string AsksForCredentials(const std::string& proxy, const std::string& url)
{
    return "the proxy " + proxy + " asks for credentials (HTTP status 407 for " + url + ")";
}

bool IsPlainHttp(const std::string& url)
{
    return ::strncasecmp(url.c_str(), "http:", 5) == 0;
}

}

std::string RedirectNote(const std::string& url, const wexa::HttpResponse& response)
{
    const std::string& final = response.getEffectiveUrl();
    // No effective URL, or the same one, means the answer came from the URL asked for, so there is
    // no note.
    if (final.empty() || final == url)
        return {};
    return " (redirected to " + RedactUrlPassword(final) + ")";
}

std::string ExplainStatus(const std::string& url, const wexa::HttpResponse& response, const std::string& proxy)
{
    const std::string shown = RedactUrlPassword(url);
    // A 407 is blamed on the proxy only when one was set; without a proxy it is reported as a
    // plain status.
    if (!proxy.empty() && response.getStatus() == kProxyAuthenticationRequired)
        return AsksForCredentials(proxy, shown);
    return shown + ": HTTP status " + std::to_string(response.getStatus()) + RedirectNote(url, response);
}

std::string ExplainCurlFailure(int curlCode, const std::string& url, const wexa::HttpResponse& response,
    const std::string& proxy)
{
    const std::string shown = RedactUrlPassword(url);
    const auto code = static_cast<CURLcode>(curlCode);
    const std::string curlText = curl_easy_strerror(code);
    // Proxy causes are checked first, so a proxy fault is not reported as a fault of the target
    // server.
    if (!proxy.empty()) {
        if (response.getProxyStatus() == kProxyAuthenticationRequired)
            return AsksForCredentials(proxy, shown);
        // With a proxy named, the only connection libcurl makes is to it.
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)
            return "the proxy " + proxy + " cannot be reached (" + curlText + ") for " + shown;
        // A proxy status of 0 means none was recorded; any other value outside 200..299 is the
        // proxy's own refusal, e.g. 403 gives "refused the connection ... (HTTP status 403)".
        if (response.getProxyStatus() != 0 && (response.getProxyStatus() < 200 || response.getProxyStatus() > 299))
            return "the proxy " + proxy + " refused the connection to " + shown + " (HTTP status " +
                   std::to_string(response.getProxyStatus()) + ")";
    }
    if (code == CURLE_TOO_MANY_REDIRECTS)
        return shown + ": more than " + std::to_string(kMaxRedirects) + " redirects in a row (a redirect loop?)";
    const std::string location = response.getHeader("location");
    // An https transfer redirected to plain http fails as an unsupported protocol under the
    // redirect policy; the Location header shows where it led.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && IsPlainHttp(location))
        return shown + ": refused a redirect from https to plain http (" +
               RedactUrlPassword(location) + ")";
    return shown + RedirectNote(url, response) + ": " + curlText;
}

void PerformExplained(wexa::HttpRequest& request, wexa::CurlLibrary& library, wexa::HttpResponse& response,
    const std::string& url)
{
    RequestLibraryScope scope(&library);
    try {
        request.perform(response);
    } catch (const wexa::CurlException& failure) {
        // The proxy text is read from the library, so the words name the proxy this transfer
        // actually used.
        std::string words = ExplainCurlFailure(failure.getCode(), url, response, library.getProxy());
        KQLog::Error("Transfer failed: %s", words.c_str());
        throw TransferFailure(failure.what(), std::move(words));
    }
    if (!response.succeeded()) {
        KQLog::Error("Incorrect HTTP status code: %d", response.getStatus());
        throw TransferFailure(kInvalidResponseCode, ExplainStatus(url, response, library.getProxy()));
    }
}

}

}
