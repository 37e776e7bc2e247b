#pragma once

#include "wexa/HttpLibrary.h"

#include <memory>
#include <ostream>
#include <string>

namespace wexa {

// HttpLibrary over libcurl's easy interface, with a pool of easy handles keyed
// by scheme, host and port. One object serves one thread at a time.
//
// TLS: peers are verified against the system's CA store and their host name is
// checked. Tests against a server with a self-signed certificate either name
// its CA with setCaFile() or switch verification off with setVerifyPeer(false);
// the latter accepts any server and must not be used for real traffic.
class CurlLibrary : public HttpLibrary {
public:
    // Pools handles for at most 60 idle seconds.
    CurlLibrary();
    explicit CurlLibrary(std::unique_ptr<CurlConnectionPool> pool);
    ~CurlLibrary() override;

    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // Throws HttpException for a misconfigured or refused request and
    // CurlException("curl_easy_perform failed", code) for a failed transfer;
    // an exception thrown by the response's body writer or by the progress
    // handler is raised again once libcurl has stopped.
    void perform(HttpRequest::Method method, const std::string& url,
                 const std::map<std::string, std::string>& headers,
                 const std::map<std::string, Parameter*>& params, HttpResponse& response, int timeoutSeconds,
                 HttpProgressHandler* progress) override;

    void setProxy(const std::string& proxy) override;
    void setProxy(const std::string& proxy, const std::string& user, const std::string& password) override;
    void setDebug(bool debug) override;

    // Where the debug trace goes (standard output by default); not owned.
    void setDebugStream(std::ostream& stream) { m_debugStream = &stream; }
    // Used when perform() is given no handler; not owned, may be null.
    void setDefaultProgressHandler(HttpProgressHandler* handler) { m_defaultProgressHandler = handler; }
    // A transfer slower than `bytesPerSecond` for `seconds` is aborted
    // (defaults 1 byte per second for 20 seconds).
    void setLowSpeedLimit(long bytesPerSecond, long seconds);

    // Verification of the server certificate and its host name (default on).
    // Off accepts any certificate: for test servers only.
    void setVerifyPeer(bool verify) { m_verifyPeer = verify; }
    bool getVerifyPeer() const { return m_verifyPeer; }
    // PEM file of CAs to trust instead of the system store; "" for the system store.
    void setCaFile(const std::string& path) { m_caFile = path; }

    // Whether libcurl may pick a proxy from http_proxy, https_proxy and
    // no_proxy itself when setProxy() named none (default true). Callers that
    // decide the route themselves (the agent's system proxy lookup, which has
    // already read those variables) switch it off: an empty proxy then
    // means a direct connection and a named one is always used.
    void setProxyEnvironmentAllowed(bool allowed) { m_proxyEnvironmentAllowed = allowed; }

    // Follows up to `maxRedirects` redirects in a row (301, 302, 303, 307,
    // 308; 0, the default, follows none). A transfer that starts on https
    // never follows a redirect to another scheme, so a downgrade to plain
    // http fails the transfer instead.
    void setFollowRedirects(long maxRedirects) { m_maxRedirects = maxRedirects; }
    // Asks for every content encoding libcurl can decode and hands the
    // response's body on decoded (default off: bodies arrive as sent).
    void setAcceptEncoding(bool accept) { m_acceptEncoding = accept; }
    // The proxy named by setProxy(), "" when none.
    const std::string& getProxy() const { return m_proxy; }

    // The URL up to the first "/" after the first "//" (scheme, host and
    // port); the whole URL when either is missing.
    static std::string poolKey(const std::string& url);

private:
    std::unique_ptr<CurlConnectionPool> m_pool;
    HttpProgressHandler* m_defaultProgressHandler = nullptr;
    std::string m_proxy;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    bool m_debug = false;
    long m_lowSpeedLimit = 1;
    long m_lowSpeedTime = 20;
    bool m_verifyPeer = true;
    bool m_proxyEnvironmentAllowed = true;
    std::string m_caFile;
    long m_maxRedirects = 0;
    bool m_acceptEncoding = false;
    std::ostream* m_debugStream;
};

} // namespace wexa
