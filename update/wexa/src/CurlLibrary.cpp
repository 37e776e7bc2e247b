/*
 * Runs one HTTP request through libcurl. perform copies the parameters, URL-encodes the plain ones
 * and keeps the multipart ones apart. It leases an easy handle from a pool keyed by the URL's
 * scheme and authority, builds the header list and any MIME form, and sets options for the method.
 * After curl_easy_perform it copies headers, effective URL, proxy status and status code into the
 * response. The callbacks share a TransferContext, and an exception they kept is raised again only
 * after the transfer. The proxy, debug and low-speed setters only store values that each later
 * perform applies.
 */
#include "wexa/CurlLibrary.h"

#include "CurlResources.h"
#include "CurlTransfer.h"
#include "ErrorTexts.h"
#include "wexa/CurlException.h"
#include "wexa/HttpException.h"
#include "wexa/HttpProgressHandler.h"
#include "wexa/HttpResponse.h"
#include "wexa/Parameter.h"
#include "wexa/SimpleCurlConnectionPool.h"
#include "wexa/UriEncoding.h"

#include <curl/curl.h>

#include <iostream>
#include <string_view>
#include <utility>

namespace wexa {

namespace {

// Passed to the default SimpleCurlConnectionPool when no pool is given.
constexpr int kPoolMaxIdleSeconds = 60;
constexpr const char* kUserAgent = "WEXA C++ Library";
// Larger receive chunks mean fewer write callbacks and stream writes per
// download; the installers fetch archives of many megabytes.
constexpr long kReceiveBufferBytes = 128 * 1024;

// libcurl's global set-up is not thread-safe; a function-local static runs it
// exactly once. It is never undone: other code in the process may use libcurl.
void initialiseCurlOnce()
{
    static const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    (void)result;
}

void appendQuery(std::string& url, const std::string& encoded)
{
    if (encoded.empty())
        return;
    url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    url += encoded;
}

bool startsWithHttps(const std::string& url)
{
    constexpr std::string_view kScheme = "https:";
    if (url.size() < kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return false;
    }
    return true;
}

// Where the transfer ended and what a proxy said, kept also for a failed
// transfer: callers explain failures with them.
void recordWhereItWent(CURL* handle, HttpResponse& response)
{
    const char* effective = nullptr;
    // The pointer is checked because curl_easy_getinfo can succeed and still leave it null.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.setEffectiveUrl(effective);
    // This stays 0 when no proxy CONNECT took place.
    long proxyStatus = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxyStatus) == CURLE_OK)
        response.setProxyStatus(static_cast<int>(proxyStatus));
}

// Only such parameters are sent from a stream, either as the whole body or as a file part.
bool isStreamParameter(Parameter* parameter)
{
    return parameter && parameter->getStream() != nullptr;
}

// MIME calls fail through the same path as setopt, so they raise CurlException with the set-option
// text.
void checkMime(CURLcode code)
{
    detail::checkOption(code);
}

// Sends the single stream parameter as the request body: an upload (PUT) or
// the POST body.
void configureBodyUpload(CURL* handle, detail::TransferContext& context, Parameter* parameter, bool isPut)
{
    // The context owns the UploadSource, so the pointer given to the read and seek callbacks lives
    // until the transfer ends. The seek callback lets libcurl rewind the body when it must send it
    // again.
    detail::UploadSource* source = context.addUpload(parameter);
    detail::setFunction(handle, CURLOPT_READFUNCTION, &detail::readCallback);
    detail::setPointer(handle, CURLOPT_READDATA, source);
    detail::setFunction(handle, CURLOPT_SEEKFUNCTION, &detail::seekCallback);
    detail::setPointer(handle, CURLOPT_SEEKDATA, source);
    if (isPut) {
        detail::setLong(handle, CURLOPT_UPLOAD, 1L);
        // The size is given up front, so libcurl can announce the body length instead of guessing
        // it.
        detail::setOffset(handle, CURLOPT_INFILESIZE_LARGE, parameter->getSize());
    } else {
        // Not CURLOPT_UPLOAD: libcurl would turn the POST into a PUT.
        detail::setLong(handle, CURLOPT_POST, 1L);
        detail::setOffset(handle, CURLOPT_POSTFIELDSIZE_LARGE, parameter->getSize());
    }
}

detail::MimeForm buildForm(CURL* handle, detail::TransferContext& context,
                           const std::map<std::string, Parameter*>& params)
{
    // The form is bound to this handle, and perform frees it before the handle goes back or is
    // destroyed.
    detail::MimeForm form(curl_mime_init(handle));
    if (!form)
        throw HttpException(texts::kMimeFailed);
    // This walks the caller's full map, so plain string parameters become parts too. Null ones are
    // skipped, and parts follow ascending name order.
    for (const auto& [name, parameter] : params) {
        if (!parameter || parameter->isNull())
            continue;
        curl_mimepart* part = curl_mime_addpart(form.get());
        if (!part)
            throw HttpException(texts::kMimeFailed);
        checkMime(curl_mime_name(part, name.c_str()));
        checkMime(curl_mime_type(part, parameter->getContentType().c_str()));
        if (isStreamParameter(parameter)) {
            // Stream parts carry a filename and are read through the callbacks while the transfer
            // runs, not loaded up front.
            checkMime(curl_mime_filename(part, parameter->getFileName().c_str()));
            checkMime(curl_mime_data_cb(part, parameter->getSize(), &detail::readCallback, &detail::seekCallback,
                                        nullptr, context.addUpload(parameter)));
        } else {
            // The value is a local. curl_mime_data copies the bytes, so the part does not refer to
            // it after this iteration.
            const std::string value = parameter->getStringValue();
            checkMime(curl_mime_data(part, value.data(), value.size()));
        }
    }
    return form;
}

} // namespace

CurlLibrary::CurlLibrary()
    : CurlLibrary(std::make_unique<SimpleCurlConnectionPool>(kPoolMaxIdleSeconds))
{
}

// Debug output goes to std::cout unless changed. Each construction calls initialiseCurlOnce, but
// only the first call has any effect.
CurlLibrary::CurlLibrary(std::unique_ptr<CurlConnectionPool> pool)
    : m_pool(std::move(pool))
    , m_debugStream(&std::cout)
{
    initialiseCurlOnce();
}

CurlLibrary::~CurlLibrary() = default;

void CurlLibrary::setProxy(const std::string& proxy)
{
    // Setting a proxy without credentials clears any earlier user and password, so they are not
    // sent to the new proxy.
    m_proxy = proxy;
    m_proxyUser.clear();
    m_proxyPassword.clear();
}

void CurlLibrary::setProxy(const std::string& proxy, const std::string& user, const std::string& password)
{
    m_proxy = proxy;
    m_proxyUser = user;
    m_proxyPassword = password;
}

void CurlLibrary::setDebug(bool debug)
{
    m_debug = debug;
}

// Both values are applied on every perform. libcurl aborts a transfer whose speed stays below
// bytesPerSecond for that many seconds.
void CurlLibrary::setLowSpeedLimit(long bytesPerSecond, long seconds)
{
    m_lowSpeedLimit = bytesPerSecond;
    m_lowSpeedTime = seconds;
}

std::string CurlLibrary::poolKey(const std::string& url)
{
    const auto slashes = url.find("//");
    if (slashes == std::string::npos)
        return url;
    const auto pathStart = url.find('/', slashes + 2);
    if (pathStart == std::string::npos)
        return url;
    return url.substr(0, pathStart);
}

void CurlLibrary::perform(HttpRequest::Method method, const std::string& url,
                          const std::map<std::string, std::string>& headers,
                          const std::map<std::string, Parameter*>& params, HttpResponse& response,
                          int timeoutSeconds, HttpProgressHandler* progress)
{
    // This works on a copy because encodeParameters removes the encoded and null entries.
    // Afterwards `multipart` holds only multipart parameters, and `params` stays whole for
    // buildForm.
    std::map<std::string, Parameter*> multipart = params;
    const std::string encoded = encodeParameters(multipart);

    // Declared first so that the header list and the form, which refer to the
    // handle, go before it.
    detail::PooledHandle lease(*m_pool, poolKey(url));
    CURL* handle = lease.get();
    detail::TransferContext context;
    context.response = &response;
    context.debug = m_debugStream;
    // The header list and form start empty. Both are freed before `lease`, which was declared
    // earlier.
    detail::HeaderList headerList;
    detail::MimeForm form;

    try {
        // An empty Expect header keeps libcurl from waiting for "100 Continue".
        detail::appendHeader(headerList, "Expect: ");
        for (const auto& [name, value] : headers)
            detail::appendHeader(headerList, name + ": " + value);

        // When environment proxies are not allowed, the proxy option is always set, even to an
        // empty string, which tells libcurl to use no proxy rather than the environment's.
        if (!m_proxy.empty() || !m_proxyEnvironmentAllowed)
            detail::setText(handle, CURLOPT_PROXY, m_proxy);
        // An explicit empty no-proxy list replaces the one libcurl would read from the
        // environment.
        if (!m_proxyEnvironmentAllowed)
            detail::setText(handle, CURLOPT_NOPROXY, "");
        // Credentials are set only when a proxy is named and a user is given. The password may be
        // empty.
        if (!m_proxy.empty() && !m_proxyUser.empty()) {
            detail::setText(handle, CURLOPT_PROXYUSERPWD, m_proxyUser + ":" + m_proxyPassword);
            // Credentials go out only when the proxy asks for them (407), in
            // the scheme it names.
            detail::setLong(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        }
        if (m_debug) {
            detail::setLong(handle, CURLOPT_VERBOSE, 1L);
            detail::setFunction(handle, CURLOPT_DEBUGFUNCTION, &detail::debugCallback);
            detail::setPointer(handle, CURLOPT_DEBUGDATA, &context);
            // The secret is needed only by debugCallback, so it is copied only when tracing.
            context.secret = m_proxyPassword;
        }
        // A negative timeout sets no overall time limit here.
        if (timeoutSeconds >= 0)
            detail::setLong(handle, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
        detail::setLong(handle, CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedLimit);
        detail::setLong(handle, CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime);
        // Keeps libcurl from using signals, which matters when transfers run on several threads.
        detail::setLong(handle, CURLOPT_NOSIGNAL, 1L);
        detail::setLong(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

        // A per-call handler takes precedence over the default one. A refusal from allowRequest is
        // raised before any network traffic, and the handle still goes back to the pool.
        context.progress = progress ? progress : m_defaultProgressHandler;
        if (context.progress) {
            if (!context.progress->allowRequest(url))
                throw HttpException(texts::kProgressRejected);
            detail::setLong(handle, CURLOPT_NOPROGRESS, 0L);
            detail::setFunction(handle, CURLOPT_XFERINFOFUNCTION, &detail::progressCallback);
            detail::setPointer(handle, CURLOPT_XFERINFODATA, &context);
        }

        // The query is added to a copy. The plain `url` is still used for the pool key and the
        // redirect-scheme check.
        std::string requestUrl = url;
        switch (method) {
        case HttpRequest::HEAD:
            detail::setLong(handle, CURLOPT_NOBODY, 1L);
            appendQuery(requestUrl, encoded);
            break;
        case HttpRequest::DELETE:
            detail::setText(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
            appendQuery(requestUrl, encoded);
            break;
        case HttpRequest::PUT:
            // PUT needs exactly one multipart parameter, and it must be a stream; plain parameters
            // go in the query. For example, {file: stream, tag: "x"} sends the stream to
            // "...?tag=x".
            if (multipart.size() != 1 || !isStreamParameter(multipart.begin()->second))
                throw HttpException(texts::kPutMisconfigured);
            appendQuery(requestUrl, encoded);
            configureBodyUpload(handle, context, multipart.begin()->second, true);
            break;
        case HttpRequest::POST:
            // With no multipart parameters, the encoded text is the form body. The size is set
            // before COPYPOSTFIELDS because libcurl uses it when copying, and an empty `encoded`
            // posts a zero-length body.
            if (multipart.empty()) {
                detail::setLong(handle, CURLOPT_POST, 1L);
                detail::setOffset(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encoded.size()));
                detail::setText(handle, CURLOPT_COPYPOSTFIELDS, encoded);
            } else if (multipart.size() == 1 && isStreamParameter(multipart.begin()->second)) {
                // The stream is the body, so the plain parameters go in the query.
                appendQuery(requestUrl, encoded);
                configureBodyUpload(handle, context, multipart.begin()->second, false);
            } else {
                // Every parameter, plain ones included, becomes a part.
                form = buildForm(handle, context, params);
                // The form must outlive curl_easy_perform, which is why it lives in `form` and not
                // inside buildForm.
                detail::setPointer(handle, CURLOPT_MIMEPOST, form.get());
            }
            break;
        case HttpRequest::GET:
            appendQuery(requestUrl, encoded);
            break;
        }

        // The URL is set only after the switch, because some methods add the query to it first.
        detail::setText(handle, CURLOPT_URL, requestUrl);
        detail::setText(handle, CURLOPT_USERAGENT, kUserAgent);
        detail::setFunction(handle, CURLOPT_WRITEFUNCTION, &detail::writeCallback);
        detail::setPointer(handle, CURLOPT_WRITEDATA, &context);
        detail::setFunction(handle, CURLOPT_HEADERFUNCTION, &detail::headerCallback);
        detail::setPointer(handle, CURLOPT_HEADERDATA, &context);
        // The handle points into the header list, so the list must stay alive until the transfer
        // ends.
        detail::setPointer(handle, CURLOPT_HTTPHEADER, headerList.get());

        // With m_maxRedirects at 0, a redirect comes back as the 3xx response itself.
        detail::setLong(handle, CURLOPT_FOLLOWLOCATION, m_maxRedirects > 0 ? 1L : 0L);
        if (m_maxRedirects > 0) {
            detail::setLong(handle, CURLOPT_MAXREDIRS, m_maxRedirects);
            // A redirect may move http to https, never https to http.
            detail::setText(handle, CURLOPT_REDIR_PROTOCOLS_STR, startsWithHttps(url) ? "https" : "http,https");
        }
        // An empty string asks for every encoding libcurl supports, and the body arrives already
        // decoded.
        if (m_acceptEncoding)
            detail::setText(handle, CURLOPT_ACCEPT_ENCODING, "");

        detail::setLong(handle, CURLOPT_SSL_VERIFYPEER, m_verifyPeer ? 1L : 0L);
        // The value 2 turns on libcurl's host-name check. Both checks follow the single
        // m_verifyPeer flag.
        detail::setLong(handle, CURLOPT_SSL_VERIFYHOST, m_verifyPeer ? 2L : 0L);
        if (!m_caFile.empty())
            detail::setText(handle, CURLOPT_CAINFO, m_caFile);
    } catch (const HttpException&) {
        // No transfer has run yet, so the handle still holds no used connection. The form goes
        // first because it refers to the handle.
        form.reset();
        lease.releaseToPool();
        throw;
    }

    // This blocks until the transfer ends, and every callback runs inside it.
    const CURLcode result = curl_easy_perform(handle);
    form.reset();
    // The header option is cleared before the list is freed, so a pooled handle keeps no pointer
    // to freed memory.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    headerList.reset();

    // Headers and the final URL are recorded before any error is raised, so callers can see them
    // on failure too.
    response.setHeaders(context.headers);
    recordWhereItWent(handle, response);
    // The lease destroys the handle on every exit below but the last.
    if (context.error)
        std::rethrow_exception(context.error);
    if (result != CURLE_OK)
        throw CurlException(result, texts::kPerformFailed);

    // A non-2xx status such as 404 still takes this path: it is stored, and the handle is reused.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.setStatus(static_cast<int>(status));
    lease.releaseToPool();
}

} // namespace wexa
