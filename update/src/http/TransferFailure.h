#pragma once
// One exchange of the update code through wexa, and its failures explained:
// what() stays the library's own text ("Invalid Response Code",
// "curl_easy_perform failed #7"), Words() says what happened so that a person
// can act on it (the URL, the status, curl's own text, the proxy at fault).

#include <wexa/HttpException.h>

#include <string>

namespace wexa {
class CurlLibrary;
class HttpRequest;
class HttpResponse;
}

namespace talvo_kta {

class TransferFailure : public wexa::HttpException {
public:
    TransferFailure(const std::string& message, std::string words);
    const std::string& Words() const noexcept { return m_words; }

private:
    std::string m_words;
};

namespace http {

// Performs `request` through `library` (already set up with its proxy) into
// `response`. A transfer that fails or ends with a status outside 200..299
// throws TransferFailure; other exceptions (the body's stream) pass through.
void PerformExplained(wexa::HttpRequest& request, wexa::CurlLibrary& library, wexa::HttpResponse& response,
    const std::string& url);

// The words for a status outside 200..299, and for a transfer libcurl failed.
std::string ExplainStatus(const std::string& url, const wexa::HttpResponse& response, const std::string& proxy);
std::string ExplainCurlFailure(int curlCode, const std::string& url, const wexa::HttpResponse& response,
    const std::string& proxy);

// " (redirected to <final URL>)" when the answer came from elsewhere, else "".
std::string RedirectNote(const std::string& url, const wexa::HttpResponse& response);

}

}
