#pragma once
// Which proxy to use for one target: host, port and credentials, each null
// when unknown.

#include <update/HttpTypes.h>

namespace talvo_kta {

class IProxySettings : public IKQType {
public:
    using IKQType::IKQType;

    // The proxy host name as the system gives it (no scheme, no port).
    virtual IKQString* GetProxyURL() = 0;
    virtual IKQNumber* GetProxyPort() = 0;
    virtual IKQString* GetProxyUsername() = 0;
    // Never log this value: callers write "***" in its place.
    virtual IKQString* GetProxyPassword() = 0;
    // The string setters keep an immutable copy, the port setter retains the
    // number; setting the value already held does nothing.
    virtual void SetProxyURL(IKQString* url) = 0;
    virtual void SetProxyPort(IKQNumber* port) = 0;
    virtual void SetProxyUsername(IKQString* username) = 0;
    virtual void SetProxyPassword(IKQString* password) = 0;

    // Empty settings (autoreleased).
    static IProxySettings* ProxySettings();

    // "host:port" for libcurl, the port being 80 when none is known; null
    // when there is no host (autoreleased).
    IKQString* ProxyText();
    // True when both user name and password are set.
    bool HasCredentials();
};

class ProxySettings final : public IProxySettings {
public:
    IKQString* GetProxyURL() override { return m_url.Get(); }
    IKQNumber* GetProxyPort() override { return m_port.Get(); }
    IKQString* GetProxyUsername() override { return m_username.Get(); }
    IKQString* GetProxyPassword() override { return m_password.Get(); }
    void SetProxyURL(IKQString* url) override;
    void SetProxyPort(IKQNumber* port) override;
    void SetProxyUsername(IKQString* username) override;
    void SetProxyPassword(IKQString* password) override;

private:
    Ref<IKQString> m_url;
    Ref<IKQNumber> m_port;
    Ref<IKQString> m_username;
    Ref<IKQString> m_password;
};

}
