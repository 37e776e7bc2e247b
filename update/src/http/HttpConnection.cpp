/*
 * Wraps one libcurl easy handle for one URL. The constructor makes the handle and applies logging,
 * proxy and TLS choices. Each Execute call sets the URL, the transfer policy, the request headers
 * and the callbacks for one HEAD, GET or POST, and Perform runs it. The callbacks write into the
 * handle's TransferContext, which points at objects in the caller's stack frame only while the
 * transfer lasts. If the handle could not be created, every Execute call throws KQIllegalState.
 */
#include <update/HttpConnection.h>

#include <update/ProxyManager.h>
#include <update/TlsOptions.h>

#include "http/HttpConnectionCallbacks.h"
#include "http/LogRedaction.h"
#include "http/TransferPolicy.h"

#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/util/KQLog.h>

#include <curl/curl.h>

namespace talvo_kta {

using kqfoundation::util::IKQEncoding;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

namespace {

constexpr long kExpectedPostStatus = 200;

// curl_global_init must run before the first easy handle. The function-local static runs it
// exactly once, even with concurrent first callers.
void InitialiseCurlOnce()
{
    static const CURLcode s_result = curl_global_init(CURL_GLOBAL_ALL);
    (void)s_result;
}

// The two content-type lines of every request (the first removes libcurl's
// own header, the second sets ours), given to the handle for one transfer
// and taken back before they are freed.
class RequestHeaders {
public:
    explicit RequestHeaders(CURL* handle)
        : m_handle(handle)
    {
        // A header with nothing after the colon makes libcurl drop its own Content-Type; the
        // second line supplies ours.
        for (const char* line : { "Content-Type:", "Content-Type: text/xml;charset=UTF-8" }) {
            curl_slist* list = curl_slist_append(m_list, line);
            if (!list)
                kqfoundation::base::KQOutOfMemory::Throw();
            // m_list is only replaced after a successful append, so it never loses the list built
            // so far.
            m_list = list;
        }
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_list);
    }
    ~RequestHeaders()
    {
        // The handle is cleared before the list is freed, so a later transfer on the same handle
        // never sees freed memory.
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(m_list);
    }
    RequestHeaders(const RequestHeaders&) = delete;
    RequestHeaders& operator=(const RequestHeaders&) = delete;

private:
    CURL* m_handle;
    curl_slist* m_list = nullptr;
};

// The POST body stays the caller's: the handle forgets it when the transfer ends.
class PostBody {
public:
    PostBody(CURL* handle, const std::string& bytes)
        : m_handle(handle)
    {
        // With the size set, libcurl does not measure the body with strlen, so the bytes are sent
        // whole. libcurl does not copy `bytes`, so they must outlive the transfer.
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(bytes.size()));
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, bytes.c_str());
    }
    ~PostBody() { curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr)); }
    PostBody(const PostBody&) = delete;
    PostBody& operator=(const PostBody&) = delete;

private:
    CURL* m_handle;
};

void AppendBody(IKQMutableString* result, const http::ResponseBuffer& body)
{
    // An empty body appends nothing. Otherwise the bytes are decoded leniently rather than failing
    // on bad input.
    if (body.Length() > 0)
        result->Append(http::DecodeLeniently(body.Bytes(), static_cast<std::size_t>(body.Length())));
}

}

// Kept on the heap, so the addresses of `transfer` and `debug` that libcurl holds stay fixed for
// the handle's life.
struct HttpConnection::CurlHandle {
    explicit CurlHandle(CURL* handle) : handle(handle) { }
    ~CurlHandle() { curl_easy_cleanup(handle); }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* handle;
    http::TransferContext transfer;
    http::DebugContext debug;
};

IHttpConnection* IHttpConnection::ForURL(IKQString* url)
{
    kqfoundation::base::KQAssert::CheckNotNull(url);
    return KQAutoRelease<IHttpConnection>(new HttpConnection(url));
}

IKQMutableString* IHttpConnection::ConcatPaths(IKQString* a, IKQString* b)
{
    kqfoundation::base::KQAssert::CheckNotNull(a);
    kqfoundation::base::KQAssert::CheckNotNull(b);
    IKQMutableString* joined = a->MutableString();
    const bool aHasSlash = a->HasSuffix(KQSTR("/"));
    const bool bHasSlash = b->HasPrefix(KQSTR("/"));
    if (aHasSlash && bHasSlash)
        return joined->Append(b->SubString(1));
    if (!aHasSlash && !bHasSlash && !b->IsEmpty())
        joined->Append(KQSTR("/"));
    return joined->Append(b);
}

HttpConnection::HttpConnection(IKQString* url)
    : m_url(AdoptRef(url->Copy()))
{
    InitialiseCurlOnce();
    CURL* handle = curl_easy_init();
    // m_handle stays null, so the constructor does not throw; each later Execute call throws
    // KQIllegalState instead.
    if (!handle)
        return;
    m_handle = std::make_unique<CurlHandle>(handle);
    if (KQLog::Default()->IsEnabled(IKQLog::DEBUG)) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &http::DebugCallback);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &m_handle->debug);
    }
    m_proxySettings = IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(m_url);
    SetupProxyIfConfigurationAvailable();
    // Stops libcurl from using signals for its timeouts, which is needed when other threads run.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    const bool verify = TlsOptions::GetVerifyPeer();
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    // Both checks are switched on or off together: 2 requires the host name to match the
    // certificate.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    const std::string caFile = TlsOptions::GetCaFile();
    // libcurl copies string options, so the local caFile may go out of scope.
    if (!caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::SetupProxyIfConfigurationAvailable()
{
    CURL* handle = m_handle->handle;
    // The lookup has already read http_proxy and no_proxy: libcurl must not
    // read them again on its own, or a direct answer would not stay direct.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    if (!m_proxySettings || !m_proxySettings->GetProxyURL()) {
        // An explicitly empty proxy makes libcurl connect directly, even when proxy environment
        // variables are set.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    // Kept in members, so the strings last as long as the connection.
    m_proxy = m_proxySettings->ProxyText()->UTF8String();
    curl_easy_setopt(handle, CURLOPT_PROXY, m_proxy.c_str());
    if (!m_proxySettings->HasCredentials())
        return;
    const std::string user = m_proxySettings->GetProxyUsername()->UTF8String();
    m_proxyPassword = m_proxySettings->GetProxyPassword()->UTF8String();
    m_credentials = user + ":" + m_proxyPassword;
    m_handle->debug.proxyPassword = m_proxyPassword;
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, m_credentials.c_str());
    // Offered only when the proxy asks (407), in the scheme it asks for.
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    // Only the user name is logged; the password is replaced by the redaction marker.
    KQLog::Debug("Credentials for Proxy-Server: %s", (user + ":" + http::kRedacted).c_str());
}

// POST passes requireOk and demands exactly 200. HEAD and GET return any status and leave the
// judgement to their callers.
long HttpConnection::Perform(bool requireOk)
{
    CURL* handle = m_handle->handle;
    const CURLcode code = curl_easy_perform(handle);
    // The context's pointers belong to the caller's frame.
    http::TransferContext transfer = std::move(m_handle->transfer);
    m_handle->transfer = {};
    // An exception a callback stored is rethrown first, so it reaches the caller instead of a
    // generic curl error.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A failed transfer reports its own code. If the transfer worked but reading the status
    // failed, that code is reported. For example, a POST that gets 404 throws "CURLCode: No error,
    // HTTP Status: 404".
    const CURLcode failed = code != CURLE_OK ? code : infoCode;
    if (failed != CURLE_OK || (requireOk && status != kExpectedPostStatus)) {
        const char* reason = curl_easy_strerror(failed);
        KQLog::Error("Error performing http operation: %s", reason);
        KQLog::Error("HTTP Status Code: %d", static_cast<int>(status));
        kqfoundation::base::IKQException::Throw("CURLCode: %s, HTTP Status: %d", reason, static_cast<int>(status));
    }
    return status;
}

long HttpConnection::ExecuteHead(IKQMutableMap* headers)
{
    kqfoundation::base::KQAssert::CheckNotNull(headers);
    if (!m_handle)
        kqfoundation::base::KQIllegalState::Throw("No curl handle");
    CURL* handle = m_handle->handle;
    // Cleared so no pointer from an earlier transfer lingers in the context.
    m_handle->transfer = {};
    m_handle->transfer.headers = headers;
    curl_easy_setopt(handle, CURLOPT_URL, m_url->UTF8String());
    http::ApplyTransferPolicy(handle, m_url->UTF8String());
    RequestHeaders requestHeaders(handle);
    // The handle is reused, so ExecuteGet sets HTTPGET and ExecutePost sets NOBODY back to 0 to
    // undo an earlier HEAD.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &http::ReceiveHeaderDataCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &m_handle->transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &http::ReceiveResponseDataCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &m_handle->transfer);
    // Runs after the transfer policy, so the proxy options set here are the ones in force for this
    // transfer.
    SetupProxyIfConfigurationAvailable();
    const long status = Perform(false);
    KQLog::Debug("Head result: %@", headers);
    return status;
}

long HttpConnection::ExecuteGet(IKQMutableString* result)
{
    kqfoundation::base::KQAssert::CheckNotNull(result);
    if (!m_handle)
        kqfoundation::base::KQIllegalState::Throw("No curl handle");
    CURL* handle = m_handle->handle;
    // The buffer lives in this frame; the context points at it until Perform takes the context
    // back.
    http::ResponseBuffer body;
    m_handle->transfer = {};
    m_handle->transfer.body = &body;
    curl_easy_setopt(handle, CURLOPT_URL, m_url->UTF8String());
    http::ApplyTransferPolicy(handle, m_url->UTF8String());
    RequestHeaders requestHeaders(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &http::ReceiveHeaderDataCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &m_handle->transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &http::ReceiveResponseDataCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &m_handle->transfer);
    SetupProxyIfConfigurationAvailable();
    const long status = Perform(false);
    const char* contentType = nullptr;
    // The pointer is owned by libcurl and is null when the server sent no Content-Type.
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    KQLog::Debug("Resulting Content-Type: %s", contentType ? contentType : "");
    AppendBody(result, body);
    KQLog::Debug("Get result: %@", result);
    return status;
}

long HttpConnection::ExecutePost(IKQString* body, IKQMutableString* result, IKQString* path)
{
    kqfoundation::base::KQAssert::CheckNotNull(body);
    kqfoundation::base::KQAssert::CheckNotNull(result);
    kqfoundation::base::KQAssert::CheckNotNull(path);
    if (!m_handle)
        kqfoundation::base::KQIllegalState::Throw("No curl handle");
    CURL* handle = m_handle->handle;
    // The connection's URL with `path` appended; it is logged below with any password redacted.
    const std::string url = ConcatPaths(m_url, path)->UTF8String();
    const std::string bodyBytes = body->UTF8String();
    http::ResponseBuffer response;
    m_handle->transfer = {};
    m_handle->transfer.body = &response;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    http::ApplyTransferPolicy(handle, url);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
    // Declared after bodyBytes, so it is destroyed first, while the bytes still exist. Setting
    // POSTFIELDS also makes the request a POST.
    PostBody postBody(handle, bodyBytes);
    RequestHeaders requestHeaders(handle);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &http::ReceiveHeaderDataCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &m_handle->transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &http::ReceiveResponseDataCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &m_handle->transfer);
    KQLog::Debug("effective URL: %s", http::RedactUrlPassword(url).c_str());
    SetupProxyIfConfigurationAvailable();
    // A status other than 200 throws here, so the result only receives bodies of successful POSTs.
    const long status = Perform(true);
    AppendBody(result, response);
    KQLog::Debug("Post result: %@", result);
    return status;
}

}
