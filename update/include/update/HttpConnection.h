#pragma once
// One HTTP exchange of the agent over a libcurl easy handle, through the
// system's proxy for its URL. Made and used by one thread (a request's
// worker thread); each Execute… call adds its options to the same handle.
//
// Transfers time out after 60 seconds and never raise signals. HTTPS servers
// are verified as TlsOptions says. Proxy credentials are offered only when
// the proxy asks for them (407). At log level DEBUG the transfer is traced
// into the default log, with passwords and authorisation headers replaced by
// "***".

#include <update/HttpTypes.h>
#include <update/ProxySettings.h>

#include <memory>
#include <string>

namespace talvo_kta {

class IHttpConnection : public IKQType {
public:
    using IKQType::IKQType;

    // POSTs the body (UTF-8) to ConcatPaths(url, path) and appends the
    // response body to `result`. Throws IKQException "CURLCode: %s, HTTP
    // Status: %d" when the transfer fails or the status is not 200.
    virtual long ExecutePost(IKQString* body, IKQMutableString* result, IKQString* path) = 0;
    // GETs the URL and appends the response body to `result`; returns any
    // status the server sends. Throws as above when the transfer fails.
    virtual long ExecuteGet(IKQMutableString* result) = 0;
    // HEADs the URL and puts the response headers into `headers` (names in
    // lower case, values trimmed, the last of a repeated name wins); returns
    // any status. Throws as above when the transfer fails.
    virtual long ExecuteHead(IKQMutableMap* headers) = 0;

    // A connection to `url` (autoreleased); null throws KQNullPtr.
    static IHttpConnection* ForURL(IKQString* url);
    // `a` and `b` joined by exactly one "/" (none added when `b` is empty);
    // autoreleased. Null throws KQNullPtr.
    static IKQMutableString* ConcatPaths(IKQString* a, IKQString* b);
};

class HttpConnection final : public IHttpConnection {
public:
    static constexpr const char* kUserAgent = "Talvo-ServiceManager";
    static constexpr long kTimeoutSeconds = 60;

    explicit HttpConnection(IKQString* url);
    ~HttpConnection() override;

    long ExecutePost(IKQString* body, IKQMutableString* result, IKQString* path) override;
    long ExecuteGet(IKQMutableString* result) override;
    long ExecuteHead(IKQMutableMap* headers) override;

    // The proxy this connection uses (null: direct).
    IProxySettings* GetProxySettings() { return m_proxySettings.Get(); }

private:
    struct CurlHandle;

    void SetupProxyIfConfigurationAvailable();
    // Runs the transfer; throws for a failed transfer and, with `requireOk`,
    // for a status other than 200.
    long Perform(bool requireOk);

    Ref<IKQString> m_url;
    std::unique_ptr<CurlHandle> m_handle;
    Ref<IProxySettings> m_proxySettings;
    // libcurl keeps pointers to these texts: they live as long as the handle.
    std::string m_credentials;
    std::string m_proxy;
    std::string m_proxyPassword;
};

}
