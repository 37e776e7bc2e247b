/*
 * Tests proxy settings and the process-wide proxy credentials. Settings start with every field
 * null, keep their own copies of given strings, and build "host:port" text, using 80 when no port
 * is set. Credentials can be set, cleared and read from a configuration map.
 */
#include <update/ProxyCredentials.h>
#include <update/ProxySettings.h>

#include "TestSupport.h"

#include <kqfoundation/data/IKQMutableMap.h>

namespace {

using kqtest::Text;
using namespace talvo_kta;

class ProxySettingsTest : public kqtest::PoolTest { };

TEST_F(ProxySettingsTest, FieldsStartNullAndKeepCopies)
{
    IProxySettings* settings = IProxySettings::ProxySettings();
    EXPECT_EQ(settings->GetProxyURL(), nullptr);
    EXPECT_EQ(settings->GetProxyPort(), nullptr);
    EXPECT_EQ(settings->GetProxyUsername(), nullptr);
    EXPECT_EQ(settings->GetProxyPassword(), nullptr);
    EXPECT_EQ(settings->ProxyText(), nullptr);
    EXPECT_FALSE(settings->HasCredentials());

    IKQMutableString* host = IKQMutableString::String();
    host->Append(KQSTR("proxy.example"));
    settings->SetProxyURL(host);
    // Changing the caller's string after the set must not reach the settings, which hold their own
    // copy.
    host->Append(KQSTR(".changed"));
    EXPECT_EQ(Text(settings->GetProxyURL()), "proxy.example");
    EXPECT_NE(static_cast<IKQString*>(host), settings->GetProxyURL());

    IKQNumber* port = IKQNumber::Int(3128);
    settings->SetProxyPort(port);
    EXPECT_EQ(settings->GetProxyPort(), port);
    EXPECT_EQ(Text(settings->ProxyText()), "proxy.example:3128");
}

TEST_F(ProxySettingsTest, MissingPortMeansEighty)
{
    IProxySettings* settings = IProxySettings::ProxySettings();
    settings->SetProxyURL(KQSTR("proxyhost"));
    EXPECT_EQ(Text(settings->ProxyText()), "proxyhost:80");
}

TEST_F(ProxySettingsTest, SettingTheHeldValueKeepsTheObjectAndReplacedValuesStayValidInThePool)
{
    IProxySettings* settings = IProxySettings::ProxySettings();
    settings->SetProxyUsername(KQSTR("alice"));
    IKQString* held = settings->GetProxyUsername();
    // Setting an equal value again keeps the held object, so a pointer read earlier still matches.
    settings->SetProxyUsername(KQSTR("alice"));
    EXPECT_EQ(settings->GetProxyUsername(), held);

    settings->SetProxyPassword(KQSTR("first"));
    IKQString* replaced = settings->GetProxyPassword();
    settings->SetProxyPassword(KQSTR("second"));
    // The replaced value went to the pool, not away.
    EXPECT_EQ(Text(replaced), "first");
    EXPECT_EQ(Text(settings->GetProxyPassword()), "second");
    EXPECT_TRUE(settings->HasCredentials());
    // With the username still set, clearing the password alone turns HasCredentials false.
    settings->SetProxyPassword(nullptr);
    EXPECT_FALSE(settings->HasCredentials());
}

class ProxyCredentialsTest : public kqtest::PoolTest {
protected:
    // The credentials are static state, so each test clears them to keep the next test from seeing
    // its values.
    ~ProxyCredentialsTest() override { ProxyCredentials::Clear(); }
};

TEST_F(ProxyCredentialsTest, SetReadAndClear)
{
    EXPECT_EQ(ProxyCredentials::Username(), nullptr);
    ProxyCredentials::Set(KQSTR("bob"), KQSTR("pw"));
    EXPECT_EQ(Text(ProxyCredentials::Username()), "bob");
    EXPECT_EQ(Text(ProxyCredentials::Password()), "pw");
    // An empty username clears both fields, even though a password is given.
    ProxyCredentials::Set(KQSTR(""), KQSTR("pw"));
    EXPECT_EQ(ProxyCredentials::Username(), nullptr);
    EXPECT_EQ(ProxyCredentials::Password(), nullptr);
}

TEST_F(ProxyCredentialsTest, ConfigurationKeys)
{
    IKQMutableMap* properties = IKQMutableMap::Map();
    ProxyCredentials::Configure(properties);
    EXPECT_EQ(ProxyCredentials::Username(), nullptr);

    properties->Set(KQSTR("proxyusername"), KQSTR("carol"));
    ProxyCredentials::Configure(properties);
    EXPECT_EQ(Text(ProxyCredentials::Username()), "carol");
    // With only the username key present, the password reads as an empty string, not null.
    EXPECT_EQ(Text(ProxyCredentials::Password()), "");

    properties->Set(KQSTR("proxypassword"), KQSTR("secret"));
    ProxyCredentials::Configure(properties);
    EXPECT_EQ(Text(ProxyCredentials::Password()), "secret");

    // A number under a credential key is not converted; Configure throws a bad cast instead.
    properties->Set(KQSTR("proxypassword"), IKQNumber::Int(5));
    EXPECT_THROW(ProxyCredentials::Configure(properties), kqfoundation::base::KQBadCast);
}

}
