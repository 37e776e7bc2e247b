#pragma once
// The agent's side of the identity service: connections opened for an
// extension and a session, token requests whose results come back through
// callbacks of the identity library (on its threads) and go as token events
// into that session's queue, accounts and proxy credentials. The library is
// loaded at run time (platform/ZAMLibrary.h); without it every call fails.
//
// Lock order: the contexts map's monitor, then the event-handler registry,
// then the event queues. The monitor guards the map and the delivery of token
// events only: no call into the library runs under it, so a slow transfer of
// one connection holds up no other, and a library that calls back before
// returning cannot deadlock.

#include <talvo_kta/Foundation.h>

namespace talvo_kta::zam {

// What a connection was opened for: the extension and its session's queue.
class IZAMContext : public IKQType {
public:
    using IKQType::IKQType;
    virtual IKQString* GetServiceId() = 0;
    virtual IKQString* GetSessionId() = 0;

    // Autoreleased.
    static IZAMContext* Create(IKQString* serviceId, IKQString* sessionId);
};

class ZAMContext final : public IZAMContext {
public:
    ZAMContext(IKQString* serviceId, IKQString* sessionId);
    IKQString* GetServiceId() override { return m_serviceId.Get(); }
    IKQString* GetSessionId() override { return m_sessionId.Get(); }

private:
    Ref<IKQString> m_serviceId;
    Ref<IKQString> m_sessionId;
};

class IZAMManager : public IKQType {
public:
    using IKQType::IKQType;
    // Status numbers the agent puts into token events itself.
    static constexpr int kStatusEmptyToken = 3001;
    static constexpr int kStatusProcessingFailed = 3000;

    // The reference text (empty when the library gave none), or null on
    // failure; without a reference, `whyNot` (may be null) gets the reason.
    virtual IKQString* Connect(IKQString* serviceId, IKQString* sessionId, bool gmRelease,
        IKQMutableString* whyNot) = 0;
    virtual IKQNumber* Disconnect(IKQString* serviceId, IKQString* zamRef) = 0;
    // Whether the library took the request; the token follows as an event.
    // The scope "REVOKE" revokes the device token instead.
    virtual IKQNumber* FetchAccessToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
        IKQString* clientSecret, IKQString* userAccountGuid, IKQString* serviceAccountGuid, IKQString* scope) = 0;
    // Revokes the given token (the library's ZAM_revokeToken); the outcome
    // follows as a token event like a device-token revocation's.
    virtual IKQNumber* RevokeToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
        IKQString* clientSecret, IKQString* token) = 0;
    // `accounts` gets the account text, or on a non-zero status why not.
    virtual IKQNumber* FetchAccounts(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
        IKQMutableString* accounts) = 0;
    virtual IKQNumber* SetProxyCredentials(IKQString* user, IKQString* password) = 0;
    // What the callbacks do with the library's answer (`context` is the IZAMContext).
    virtual void ProcessFetchAccessTokenResponse(IKQNumber* status, IKQString* details, void* context, bool revoke) = 0;
    virtual void DispatchFetchAccessTokenEvent(IKQString* sessionId, IKQNumber* status, IKQString* details,
        IKQString* extensionId) = 0;
    virtual IKQString* ZAMRefToString(void* ref) = 0;
    virtual void* StringToZAMRef(IKQString* text) = 0;
    // Standard base 64 of `text`, CR LF before each group past 72 characters a line.
    virtual bool EncodeBase64(IKQMutableString* out, const char* text) = 0;
    virtual const char* GetParam(IKQString* text) = 0;
    virtual IKQString* GetExtensionId(IZAMContext* context) = 0;

    // Made on first use, never destroyed.
    static IZAMManager* Instance();
};

class ZAMManager final : public IZAMManager {
public:
    ZAMManager();

    IKQString* Connect(IKQString* serviceId, IKQString* sessionId, bool gmRelease, IKQMutableString* whyNot) override;
    IKQNumber* Disconnect(IKQString* serviceId, IKQString* zamRef) override;
    IKQNumber* FetchAccessToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId, IKQString* clientSecret,
        IKQString* userAccountGuid, IKQString* serviceAccountGuid, IKQString* scope) override;
    IKQNumber* RevokeToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId, IKQString* clientSecret,
        IKQString* token) override;
    IKQNumber* FetchAccounts(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
        IKQMutableString* accounts) override;
    IKQNumber* SetProxyCredentials(IKQString* user, IKQString* password) override;
    void ProcessFetchAccessTokenResponse(IKQNumber* status, IKQString* details, void* context, bool revoke) override;
    void DispatchFetchAccessTokenEvent(IKQString* sessionId, IKQNumber* status, IKQString* details,
        IKQString* extensionId) override;
    IKQString* ZAMRefToString(void* ref) override;
    void* StringToZAMRef(IKQString* text) override;
    bool EncodeBase64(IKQMutableString* out, const char* text) override;
    const char* GetParam(IKQString* text) override;
    IKQString* GetExtensionId(IZAMContext* context) override;

private:
    // Reference text → IZAMContext; also the manager's monitor.
    Ref<IKQMutableMap> m_contexts;
};

// After a token has been fetched, tells every session to check for updates
// (the host side holds the update address and ETag, so the check is theirs).
void AnnounceUpdateCheck();

}
