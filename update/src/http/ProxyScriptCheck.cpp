/*
 * Fetches a proxy script once with libcurl, discarding its content, and returns why the fetch
 * failed.
 */
#include "http/ProxyScriptCheck.h"

#include <curl/curl.h>

#include <memory>

namespace talvo_kta::http {

namespace {

struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

}

std::string FetchFailure(const std::string& url, long timeoutSeconds)
{
    std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
    if (!handle)
        return "no transfer handle";
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy string makes libcurl use no proxy, including one named in environment
    // variables.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps the timeout from relying on signals, as libcurl needs when run off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        return curl_easy_strerror(code);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // file:// answers 0.
    if (status != 0 && (status < 200 || status > 299))
        return "HTTP status " + std::to_string(status);
    return {};
}

}
