/*
 * Applies the shared redirect limit and encoding rules, once to a wexa CurlLibrary and once
 * directly to a raw libcurl handle.
 */
#include "http/TransferPolicy.h"

#include <wexa/CurlLibrary.h>

#include <strings.h>

namespace talvo_kta::http {

void ApplyTransferPolicy(wexa::CurlLibrary& library)
{
    library.setFollowRedirects(kMaxRedirects);
    library.setAcceptEncoding(true);
}

void ApplyTransferPolicy(CURL* handle, const std::string& url)
{
    const bool secure = ::strncasecmp(url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A transfer that starts on https may only be redirected to https; one that starts on plain
    // http may go to either.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
}

}
