/*
 * Performs one blocking HTTP request to the identity server with libcurl and reports the outcome
 * in an HttpResponse instead of throwing. Exchange makes a fresh easy handle for each call and
 * applies the configuration's timeout, CA file and proxy. It reads the process-wide proxy
 * credentials under their lock, then adds Basic client authentication, a bearer header and a form
 * body as the request asks. libcurl's progress callback polls the caller's cancel flag, so setting
 * the flag aborts the transfer, which is then reported as cancelled.
 */
#include "HttpExchange.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ostrel_zam {

namespace {

// Shared by all connections and threads; the lock guards both texts together.
struct ProxyCredentials {
    std::mutex lock;
    std::string user;
    std::string password;
};

// Never destroyed: exchanges on the library's threads may outlive static destructors.
ProxyCredentials& Credentials()
{
    static auto* credentials = new ProxyCredentials();
    return *credentials;
}

void InitializeCurl()
{
    static std::once_flag once;
    // libcurl's global initialisation must not run concurrently, so it runs once, on the first
    // exchange from any thread.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    // Returning the full byte count tells libcurl every piece was taken; any other number would
    // abort the transfer.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int CheckCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which Exchange reports
    // as cancelled.
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}

std::string FormEncode(const std::string& value)
{
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    // Unreserved characters pass unchanged, a space becomes '+', and every other byte, each byte
    // of a multi-byte UTF-8 character included, becomes %XX in upper-case hex: "a b&c" becomes
    // "a+b%26c".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

void SetProxyCredentials(const std::string& user, const std::string& password)
{
    ProxyCredentials& credentials = Credentials();
    std::lock_guard guard(credentials.lock);
    credentials.user = user;
    // A password without a user is not kept.
    credentials.password = user.empty() ? std::string() : password;
}

HttpResponse Exchange(const ZamConfig& config, const HttpRequest& request, const std::atomic<bool>& cancel)
{
    InitializeCurl();
    HttpResponse response;
    // The owning pointers free the handle and header list on every return path.
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        response.error = "libcurl could not be initialised";
        return response;
    }
    CURL* easy = curl.get();
    // libcurl writes its detailed failure text here, which is preferred over the generic text for
    // the code.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Exchanges run on many threads, and without this libcurl may use signals for its timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The same limit applies to connecting and to the whole transfer.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, config.timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, config.timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Ostrel-ZAM");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    // The progress callback runs only while NOPROGRESS is off, so this is what makes cancelling
    // work.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));

    if (!config.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, config.proxy.c_str());
    std::string proxyUser;
    std::string proxyPassword;
    {
        ProxyCredentials& credentials = Credentials();
        std::lock_guard guard(credentials.lock);
        // Both texts are copied under one lock, so a concurrent change never pairs one user with
        // another's password.
        proxyUser = credentials.user;
        proxyPassword = credentials.password;
    }
    if (!proxyUser.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }

    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    std::string authorization;
    if (!request.bearerToken.empty()) {
        authorization = "Authorization: Bearer " + request.bearerToken;
        // Appending returns the list's head, so ownership is released for the call and taken back
        // from its result.
        headers.reset(curl_slist_append(headers.release(), authorization.c_str()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (!request.basicUser.empty()) {
        // RFC 6749 2.3.1: the client id and secret are form-encoded before Basic encoding.
        std::string user = FormEncode(request.basicUser);
        std::string password = FormEncode(request.basicPassword);
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
        // libcurl copies option strings, so the locals may go.
    }
    // A request with Basic authentication is POSTed even with an empty form body.
    if (!request.form.empty() || !request.basicUser.empty()) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size goes in before COPYPOSTFIELDS so libcurl copies exactly that many bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.form.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.form.c_str());
    }

    CURLcode code = curl_easy_perform(easy);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.cancelled = true;
        response.error = "cancelled";
        return response;
    }
    if (code != CURLE_OK) {
        response.error = errorText[0] ? errorText : curl_easy_strerror(code);
        return response;
    }
    // Any answer counts as transferred, 401 and 500 included; callers judge the status code.
    response.transferred = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}
