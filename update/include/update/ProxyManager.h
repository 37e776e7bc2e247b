#pragma once
// The system's proxy for a target URL. On Linux the answer comes from
// libproxy, which reads http_proxy, https_proxy and no_proxy, the desktop's
// proxy settings where a plug-in for them is installed, and proxy
// auto-configuration scripts ("pac+http://…" in http_proxy, or named by the
// desktop settings). See docs/http.md.

#include <update/HttpTypes.h>
#include <update/ProxySettings.h>

#include <string>
#include <vector>

namespace talvo_kta {

class IProxyManager : public IKQType {
public:
    using IKQType::IKQType;

    // Settings of the proxy to use for `url`, or null for a direct
    // connection (autoreleased). Never throws for a missing, slow or broken
    // configuration: those go direct and are logged.
    virtual IProxySettings* GetProxySettingsForTargetURL(IKQString* url) = 0;

    // The stateless manager (autoreleased).
    static IProxyManager* ProxyManager();
};

class ProxyManagerLinux final : public IProxyManager {
public:
    // How long one lookup may take. Proxy scripts are JavaScript that may run
    // for ever; libproxy cannot be interrupted, so the lookup runs on a
    // helper thread and is abandoned after this time.
    static constexpr int kLookupTimeoutSeconds = 5;

    IProxySettings* GetProxySettingsForTargetURL(IKQString* url) override;

    // Walks libproxy's answers in order ("direct://", "http://host:port",
    // "socks5://…"): the first HTTP or HTTPS proxy gives the settings, with
    // the credentials of its address or else those of ProxyCredentials;
    // direct and other kinds of proxy are skipped. Null when none is left
    // (autoreleased).
    static IProxySettings* SettingsFromAnswers(const std::vector<std::string>& answers);
};

}
