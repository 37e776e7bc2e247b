// The identity manager in process: reference texts, the base-64 writer,
// where token results go, and the requests without an identity library.

#include "TestSupport.h"

#include <string>

#include <kqfoundation/data/IKQMutableString.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/ZAMManager.h>
#include <talvo_kta/ZAMRequests.h>

using namespace kqfoundation;
using namespace talvo_kta;
using talvo_kta::zam::IZAMContext;
using talvo_kta::zam::IZAMManager;

namespace {

// Fixture giving short access to the identity manager and event queue singletons, plus a way to
// read back what a session's queue received.
class ZAMManagerTest : public kqtest::PoolTest {
protected:
    IZAMManager* Manager() { return IZAMManager::Instance(); }
    IMERXEventQueueManager* Queues() { return IMERXEventQueueManager::Instance(); }
    // Polling once makes the session's queue exist, and the tests depend on it: a token result for
    // a session that was never polled is dropped.
    void Open(const char* session) { Queues()->PollEvents(IKQString::UTF8String(session), 0); }
    // "type|data" of each event waiting in the session's queue.
    std::vector<std::string> Drain(const char* session)
    {
        std::vector<std::string> lines;
        IKQList* events = Queues()->PollEvents(IKQString::UTF8String(session), 0);
        for (int32_t i = 0; i < events->Count(); ++i) {
            // Each polled element is taken as an IEvent whose data map has a "type" and may have a
            // "data" entry.
            IKQMap* data = dynamic_cast<IEvent*>(events->Get(i))->GetData();
            IKQType* text = data->Get(KQSTR("data"));
            // An event without "data" is written as "-", so "X|-" means an event of type X with no
            // payload.
            lines.push_back(kqtest::Describe(data->Get(KQSTR("type"))) + "|" + (text ? kqtest::Describe(text) : "-"));
        }
        return lines;
    }
};

// Reference encoder with the standard alphabet and '=' padding and no line breaks, used to build
// the expected output of EncodeBase64.
std::string Base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Encodes whole three-byte groups into four characters each; the loop stops with zero, one or
    // two bytes left over.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : { 18, 12, 6, 0 })
            out += alphabet[(v >> shift) & 63];
    }
    // One byte left: its 8 bits give two characters and "==", e.g. 0xFF gives indices 63 and 48,
    // that is "/w==".
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += std::string { alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '=' };
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += std::string { alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '=' };
    }
    return out;
}

// A 72-character line holds 54 input bytes (54 / 3 * 4 = 72). Because 54 is a multiple of 3, each
// line can be built by encoding its own 54-byte slice; 200 bytes give three full lines and 38
// bytes, that is 52 characters ending in one "=".
TEST_F(ZAMManagerTest, EncodeBase64BreaksLinesAfter72Characters)
{
    struct Case {
        size_t length;
        std::string expected;
    };
    // Bytes run from '!' to 'z' and contain no NUL, so passing c_str() below hands EncodeBase64
    // the whole prefix.
    std::string text(200, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('!' + i % 90);
    std::string whole = Base64(text);
    // The 3-byte case is the first four characters of the whole encoding, since a full group
    // encodes the same whatever follows it.
    const Case cases[] = {
        { 0, "" },
        { 3, whole.substr(0, 4) },
        { 2, Base64(text.substr(0, 2)) },
        { 54, Base64(text.substr(0, 54)) }, // exactly one full line: no break
        { 55, Base64(text.substr(0, 54)) + "\r\n" + Base64(text.substr(54, 1)) },
        { 200, Base64(text.substr(0, 54)) + "\r\n" + Base64(text.substr(54, 54)) + "\r\n" + Base64(text.substr(108, 54))
                + "\r\n" + Base64(text.substr(162)) },
    };
    for (const Case& c : cases) {
        IKQMutableString* out = IKQMutableString::String();
        // The "keep:" prefix shows that EncodeBase64 appends to the string it is given rather than
        // replacing its text.
        out->Append(KQSTR("keep:"));
        ASSERT_TRUE(Manager()->EncodeBase64(out, text.substr(0, c.length).c_str())) << c.length;
        EXPECT_EQ(kqtest::Text(out), "keep:" + c.expected) << c.length;
    }
    IKQMutableString* untouched = IKQMutableString::String();
    // A null input is refused, and the output string is not touched.
    EXPECT_FALSE(Manager()->EncodeBase64(untouched, nullptr));
    EXPECT_TRUE(untouched->IsEmpty());
}

// References print as signed 32-bit decimals, so 0xFFFFFFFF reads "-1"; null prints as "", and ""
// or null parse back to null.
TEST_F(ZAMManagerTest, ReferencesAreSigned32BitTexts)
{
    EXPECT_EQ(kqtest::Text(Manager()->ZAMRefToString(nullptr)), "");
    EXPECT_EQ(kqtest::Text(Manager()->ZAMRefToString(reinterpret_cast<void*>(42))), "42");
    EXPECT_EQ(kqtest::Text(Manager()->ZAMRefToString(reinterpret_cast<void*>(uintptr_t(0xFFFFFFFF)))), "-1");
    EXPECT_EQ(Manager()->StringToZAMRef(nullptr), nullptr);
    EXPECT_EQ(Manager()->StringToZAMRef(KQSTR("")), nullptr);
    EXPECT_EQ(Manager()->StringToZAMRef(KQSTR("17")), reinterpret_cast<void*>(17));
    // Printing then parsing a reference gives back the same pointer.
    EXPECT_EQ(Manager()->StringToZAMRef(Manager()->ZAMRefToString(reinterpret_cast<void*>(12345))),
        reinterpret_cast<void*>(12345));
    EXPECT_EQ(Manager()->GetParam(nullptr), nullptr);
    EXPECT_STREQ(Manager()->GetParam(KQSTR("scope")), "scope");
}

// With status 0 and non-empty details, the token event goes only to the context's session, and
// then every polled session, b included, gets a CheckZorbUpdate.
TEST_F(ZAMManagerTest, ATokenGoesToTheConnectingSessionAndSuccessAnnouncesAnUpdateCheck)
{
    Open("session.a");
    Open("session.b");
    IZAMContext* context = IZAMContext::Create(KQSTR("ext.one"), KQSTR("session.a"));
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(0), KQSTR("QUJD"), context, false);
    EXPECT_EQ(Drain("session.a"),
        (std::vector<std::string> {
            "com.talvo.merx.events.internal.zam.FetchAccessToken|<data><status>0</status><details>QUJD</details>"
            "<extensionId>ext.one</extensionId></data>",
            "com.talvo.merx.events.CheckZorbUpdate|-" }));
    EXPECT_EQ(Drain("session.b"), std::vector<std::string> { "com.talvo.merx.events.CheckZorbUpdate|-" });
}

TEST_F(ZAMManagerTest, EmptyTokensAndFailuresAnnounceNoUpdateCheck)
{
    Open("session.a");
    Open("session.b");
    IZAMContext* context = IZAMContext::Create(KQSTR("ext.one"), KQSTR("session.a"));
    // Empty data from a token fetch becomes 3001, whatever the library said.
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(0), KQSTR(""), context, false);
    // A nonzero status passes through unchanged with its details and, like the empty case,
    // announces no update check.
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(11), KQSTR("ZXJy"), context, false);
    EXPECT_EQ(Drain("session.a"),
        (std::vector<std::string> {
            "com.talvo.merx.events.internal.zam.FetchAccessToken|<data><status>3001</status><details></details>"
            "<extensionId>ext.one</extensionId></data>",
            "com.talvo.merx.events.internal.zam.FetchAccessToken|<data><status>11</status><details>ZXJy</details>"
            "<extensionId>ext.one</extensionId></data>" }));
    EXPECT_TRUE(Drain("session.b").empty());
    // A revocation's empty answer keeps its status.
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(0), KQSTR(""), context, true);
    // Only the first event is checked: it shows the status staying 0 for a revocation.
    EXPECT_EQ(Drain("session.a").front(),
        "com.talvo.merx.events.internal.zam.FetchAccessToken|<data><status>0</status><details></details>"
        "<extensionId>ext.one</extensionId></data>");
}

// A null context and a context naming a session that was never polled both produce no token event;
// session.b gets nothing either, since status 5 is a failure and announces no update check.
TEST_F(ZAMManagerTest, ResultsForSessionsWithoutAQueueOrContextAreDropped)
{
    Open("session.b");
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(5), KQSTR("eA=="), nullptr, false);
    Manager()->ProcessFetchAccessTokenResponse(IKQNumber::Int(5), KQSTR("eA=="),
        IZAMContext::Create(KQSTR("ext"), KQSTR("nobody.polls")), false);
    EXPECT_TRUE(Drain("session.b").empty());
}

TEST_F(ZAMManagerTest, SecretsAreMaskedInLoggedParameters)
{
    IKQMutableMap* parameters = IKQMutableMap::Map();
    parameters->Set(KQSTR("clientid"), KQSTR("client"));
    parameters->Set(KQSTR("clientsecret"), KQSTR("s3cret"));
    parameters->Set(KQSTR("proxypassword"), KQSTR("pr0xy"));
    parameters->Set(KQSTR("token"), KQSTR("at-to-revoke"));
    // Values under clientsecret, proxypassword and token come back as "***" in the returned map,
    // while the map passed in keeps its real values.
    IKQMap* logged = WithoutSecrets(parameters);
    EXPECT_EQ(kqtest::Describe(logged->Get(KQSTR("clientid"))), "client");
    EXPECT_EQ(kqtest::Describe(logged->Get(KQSTR("clientsecret"))), "***");
    EXPECT_EQ(kqtest::Describe(logged->Get(KQSTR("proxypassword"))), "***");
    EXPECT_EQ(kqtest::Describe(logged->Get(KQSTR("token"))), "***");
    EXPECT_EQ(kqtest::Describe(parameters->Get(KQSTR("clientsecret"))), "s3cret");
}

TEST_F(ZAMManagerTest, WithoutALibraryEveryCallFailsClearly)
{
    // Points the manager at a library path that cannot load; the last argument overwrites any
    // value already set.
    setenv("OSTREL_ZAM_LIBRARY", "/nonexistent/libostrel-zam.so", 1);
    IKQMutableString* whyNot = IKQMutableString::String();
    // Connect returns null and writes its reason into whyNot; rfind with position 0 checks that
    // the text starts with the prefix.
    EXPECT_EQ(Manager()->Connect(KQSTR("ext"), KQSTR("s"), true, whyNot), nullptr);
    EXPECT_EQ(kqtest::Text(whyNot).rfind("Identity library not available: ", 0), 0u) << kqtest::Text(whyNot);
    // Disconnect, FetchAccessToken, RevokeToken and FetchAccounts each return the number 1 instead
    // of failing silently.
    EXPECT_EQ(Manager()->Disconnect(KQSTR("ext"), KQSTR("1"))->IntValue(), 1);
    EXPECT_EQ(Manager()->FetchAccessToken(KQSTR("ext"), KQSTR("1"), KQSTR("c"), KQSTR("s"), KQSTR("u"), nullptr, nullptr)
                  ->IntValue(),
        1);
    EXPECT_EQ(Manager()->RevokeToken(KQSTR("ext"), KQSTR("1"), KQSTR("c"), KQSTR("s"), KQSTR("t"))->IntValue(), 1);
    IKQMutableString* accounts = IKQMutableString::String();
    EXPECT_EQ(Manager()->FetchAccounts(KQSTR("ext"), KQSTR("1"), KQSTR("c"), accounts)->IntValue(), 1);
    EXPECT_EQ(kqtest::Text(accounts).rfind("Identity library not available: ", 0), 0u) << kqtest::Text(accounts);
    // SetProxyCredentials with a real user name throws a KQException instead, carrying the path
    // and the loader's reason.
    EXPECT_EQ(kqtest::MessageOf<base::KQException>([&] { Manager()->SetProxyCredentials(KQSTR("u"), KQSTR("p")); }),
        "Identity library not available: the identity library '/nonexistent/libostrel-zam.so' cannot be loaded: "
        "/nonexistent/libostrel-zam.so: cannot open shared object file: No such file or directory");
    // Blank users are refused before the library is asked.
    EXPECT_EQ(Manager()->SetProxyCredentials(KQSTR("  "), KQSTR("p"))->IntValue(), 1);
}

}
