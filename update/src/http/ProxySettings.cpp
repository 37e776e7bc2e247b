/*
 * Holds a proxy's host, port and credentials behind the IProxySettings setters, storing copies of
 * strings and sending replaced values to the autorelease pool so results of earlier getters stay
 * valid.
 */
#include <update/ProxySettings.h>

namespace talvo_kta {

namespace {

constexpr int32_t kDefaultProxyPort = 80;

// The replaced value goes to the pool rather than away at once: a caller may
// still hold it from a getter.
template<class T> void Replace(Ref<T>& field, Ref<T> value)
{
    Ref<T> old = std::move(field);
    field = std::move(value);
    old.AutoRelease();
}

void ReplaceString(Ref<IKQString>& field, IKQString* value)
{
    // The same object or an equal string leaves the stored one untouched.
    if (field.Get() == value || (field && value && field->Equals(value)))
        return;
    Replace(field, value ? AdoptRef(value->Copy()) : Ref<IKQString>());
}

}

IProxySettings* IProxySettings::ProxySettings()
{
    return KQAutoRelease<IProxySettings>(new talvo_kta::ProxySettings());
}

IKQString* IProxySettings::ProxyText()
{
    IKQString* host = GetProxyURL();
    if (!host)
        return nullptr;
    IKQNumber* port = GetProxyPort();
    // Without a port the default 80 is used: host "proxy" gives "proxy:80".
    return IKQString::Format("%@:%@", host, port ? port : IKQNumber::Int(kDefaultProxyPort));
}

bool IProxySettings::HasCredentials()
{
    // True only when both user name and password are set.
    return GetProxyUsername() && GetProxyPassword();
}

void ProxySettings::SetProxyURL(IKQString* url)
{
    ReplaceString(m_url, url);
}

void ProxySettings::SetProxyPort(IKQNumber* port)
{
    if (m_port.Get() == port)
        return;
    // The number itself is kept, not a copy.
    Replace(m_port, Ref<IKQNumber>(port));
}

void ProxySettings::SetProxyUsername(IKQString* username)
{
    ReplaceString(m_username, username);
}

void ProxySettings::SetProxyPassword(IKQString* password)
{
    ReplaceString(m_password, password);
}

}
