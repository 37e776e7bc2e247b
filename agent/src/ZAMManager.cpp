/*
 * Bridges the agent's requests to a loaded identity library: connecting and releasing references,
 * fetching or revoking tokens, listing accounts and setting proxy credentials. Connect creates a
 * context per connection and stores it in m_contexts, keyed by the reference's decimal text. That
 * map keeps the context alive while library callbacks may receive it as their context pointer, and
 * Disconnect removes it once the library releases the reference. Token calls return a start status
 * at once and finish in a callback on a library thread. The callback base64-encodes the payload
 * and calls ProcessFetchAccessTokenResponse, which posts an event to the session's queue and, on
 * status 0, announces an update check. m_contexts also serves as the monitor for that work, while
 * long library calls run outside it.
 */
#include <talvo_kta/ZAMManager.h>

#include <kqfoundation/xml/LibXml2.h>

#include <memory>

#include <talvo_kta/EventHandlerRegistry.h>
#include <talvo_kta/MERXEventQueueManager.h>
#include <talvo_kta/UpdateModule.h>

#include "../platform/ZAMLibrary.h"

namespace talvo_kta::zam {

using kqfoundation::base::KQAssert;
using kqfoundation::thread::KQSynchronized;
using kqfoundation::util::KQLog;
using platform::ZAMLibrary;

namespace {

// Only the starting capacity of the context map.
constexpr int32_t kInitialContexts = 10;

// The pool scope frees autoreleased objects made during the callback. If encoding fails, details
// stays empty, and ProcessFetchAccessTokenResponse then replaces the status with
// kStatusEmptyToken.
void FetchAccessTokenCallbackFn(int status, const char* data, void* context)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    KQ_PROTECT({
        KQLog::Info("TEST-ZAMLIB-PERFORMANCE, SERIVCEMANAGER, Entering callback of ZAM_fetchAccessToken.");
        IZAMManager* manager = IZAMManager::Instance();
        IKQMutableString* details = IKQMutableString::String();
        if (!manager->EncodeBase64(details, data))
            KQLog::Debug("EncodeBase64() failed");
        manager->ProcessFetchAccessTokenResponse(IKQNumber::Int(status), details, context, false);
        KQLog::Info("TEST-ZAMLIB-PERFORMANCE, SERIVCEMANAGER, Leaving callback of ZAM_fetchAccessToken.");
    });
}

// Used for both device-token and given-token revocation. It passes revoke as true, so an empty
// payload keeps the library's status.
void RevokeDeviceTokenCallbackFn(int status, const char* data, void* context)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    KQ_PROTECT({
        IZAMManager* manager = IZAMManager::Instance();
        IKQMutableString* details = IKQMutableString::String();
        if (!manager->EncodeBase64(details, data))
            KQLog::Debug("EncodeBase64() failed");
        manager->ProcessFetchAccessTokenResponse(IKQNumber::Int(status), details, context, true);
    });
}

// Free libxml2 objects through the framework's kept function table when EncodeBase64's unique_ptrs
// go out of scope.
struct WriterDeleter {
    void operator()(xmlTextWriterPtr writer) const { kqfoundation::xml::KeptLibXml2().freeTextWriter(writer); }
};
struct BufferDeleter {
    void operator()(xmlBufferPtr buffer) const { kqfoundation::xml::KeptLibXml2().bufferFree(buffer); }
};

}

// --- contexts ---

IZAMContext* IZAMContext::Create(IKQString* serviceId, IKQString* sessionId)
{
    // Returned autoreleased; Connect keeps it beyond the pool only by storing it in m_contexts.
    return KQAutoRelease<IZAMContext>(new ZAMContext(serviceId, sessionId));
}

// Each identifier is held as its Copy() result, adopted so the context owns that reference; a null
// identifier stays null.
ZAMContext::ZAMContext(IKQString* serviceId, IKQString* sessionId)
    : m_serviceId(serviceId ? AdoptRef(serviceId->Copy()) : nullptr)
    , m_sessionId(sessionId ? AdoptRef(sessionId->Copy()) : nullptr)
{
}

// --- the manager ---

IZAMManager* IZAMManager::Instance()
{
    // Built once under the runtime's guard for local statics; never destroyed,
    // since the library's threads may call back while the process exits.
    static IZAMManager* s_instance = new ZAMManager();
    return s_instance;
}

ZAMManager::ZAMManager()
    : m_contexts(AdoptRef(IKQMutableMap::Create(kInitialContexts)))
{
}

// Null identifiers bail first. The result is the reference text, an empty string when the library
// gave no reference, or nullptr when an exception was caught. whyNot, if given, has the library's
// last error or the exception text appended.
IKQString* ZAMManager::Connect(IKQString* serviceId, IKQString* sessionId, bool gmRelease, IKQMutableString* whyNot)
{
    if (!serviceId || !sessionId)
        KQAssert::BailNullPtr();
    IKQString* text = nullptr;
    try {
        if (gmRelease)
            KQLog::Info("ZAMManager::Connect attempting to connect to ZAM for extension : %@ using GM release", serviceId);
        else
            KQLog::Info("ZAMManager::Connect attempting to connect to ZAM for extension : %@ using prerelease", serviceId);
        IZAMContext* context = IZAMContext::Create(serviceId, sessionId);
        const platform::ZAMFunctions& library = ZAMLibrary();
        // Without the monitor: a library may take its time (files, network),
        // and no callback can name this context before the reference exists.
        void* ref = library.createRef(static_cast<void*>(context), gmRelease ? 1 : 0);
        // Converted before the check, so a null ref still yields the empty string that callers
        // read as failure.
        IKQString* referenceText = ZAMRefToString(ref);
        if (ref) {
            KQLog::Info("ZAMManager::Connect connection established with reference : %@", referenceText);
            // The map keeps the context alive for the library's callbacks.
            KQSynchronized sync(m_contexts.Get());
            // The key is the same text returned to the caller, which is what Disconnect later
            // passes back to remove it.
            m_contexts->Set(referenceText, context);
            sync.NotifyAll();
        } else {
            IKQString* reason = IKQString::UTF8String(platform::LastLibraryError(library).c_str());
            KQLog::Error("ZAMManager::Connect no reference from ZAMLib for extension : %@ : %@", serviceId, reason);
            if (whyNot)
                whyNot->Append(reason);
        }
        text = referenceText;
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception in ZAMManager::Connect");
        KQLog::Error("%@", error.What());
        if (whyNot)
            whyNot->Append(error.What());
    }
    KQLog::Debug("ZAMManager::Connect is returning ZAMRef : %@", text);
    return text;
}

IKQNumber* ZAMManager::Disconnect(IKQString* serviceId, IKQString* zamRef)
{
    if (!serviceId || !zamRef)
        KQAssert::BailNullPtr();
    // Starts at 1 so a caught exception reports failure; the library returns 0 for success.
    int status = 1;
    try {
        KQLog::Info("ZAMManager::Disconnect attempting to disconnect from ZAM for extension : %@", serviceId);
        // Parses the text Connect returned; an empty string gives a null reference.
        void* ref = StringToZAMRef(zamRef);
        // Without the monitor: the library waits here for callbacks that need it.
        status = ZAMLibrary().releaseRef(&ref);
        if (status != 0) {
            KQLog::Error("ZAMManager::Disconnect release of ZAMLib failed with error %@ for extension %@",
                IKQNumber::Int(status), serviceId);
        } else {
            KQSynchronized sync(m_contexts.Get());
            KQLog::Info("ZAMManager::Disconnect release of ZAMLib successful, removing context from contexts map for "
                        "extension : %@",
                serviceId);
            // Removed only after a successful release, so on failure the context stays for
            // callbacks that may still arrive.
            m_contexts->Remove(zamRef);
            sync.NotifyAll();
        }
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception in ZAMManager::Disconnect");
        KQLog::Error("%@", error.What());
        status = 1;
    }
    KQLog::Debug("ZAMManager::Disconnect returning status : %@", IKQNumber::Int(status));
    return IKQNumber::Int(status);
}

IKQNumber* ZAMManager::FetchAccessToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
    IKQString* clientSecret, IKQString* userAccountGuid, IKQString* serviceAccountGuid, IKQString* scope)
{
    // serviceAccountGuid and scope may be null; GetParam passes them to the library as null C
    // strings.
    if (!serviceId || !zamRef || !clientId || !clientSecret || !userAccountGuid)
        KQAssert::BailNullPtr();
    int status = 1;
    try {
        void* ref = StringToZAMRef(zamRef);
        const platform::ZAMFunctions& library = ZAMLibrary();
        // Scope "REVOKE" switches to device-token revocation, whose result comes through
        // RevokeDeviceTokenCallbackFn; any other scope, or none, fetches a token.
        if (scope && scope->Equals(KQSTR("REVOKE"))) {
            KQLog::Info("ZAMManager::FetchAccessToken attempting to revoke device token from ZAM for extension : %@",
                serviceId);
            status = library.revokeDeviceToken(ref, userAccountGuid->UTF8String(), clientId->UTF8String(),
                clientSecret->UTF8String(), RevokeDeviceTokenCallbackFn);
        } else {
            KQLog::Info("ZAMManager::FetchAccessToken attempting to fetch access token from ZAM for extension : %@",
                serviceId);
            KQLog::Info("TEST-ZAMLIB-PERFORMANCE, SERIVCEMANAGER, Before calling ZAM_fetchAccessToken.");
            // The status only tells whether the request started; the token itself arrives later in
            // FetchAccessTokenCallbackFn.
            status = library.fetchAccessToken(ref, clientId->UTF8String(), clientSecret->UTF8String(),
                userAccountGuid->UTF8String(), GetParam(serviceAccountGuid), GetParam(scope),
                FetchAccessTokenCallbackFn);
            KQLog::Info("TEST-ZAMLIB-PERFORMANCE, SERIVCEMANAGER, After calling ZAM_fetchAccessToken.");
        }
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception in ZAMManager::FetchAccessToken");
        KQLog::Error("%@", error.What());
        status = 1;
    }
    KQLog::Debug("ZAMManager::FetchAccessToken returning status : %@", IKQNumber::Int(status));
    return IKQNumber::Int(status);
}

IKQNumber* ZAMManager::RevokeToken(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
    IKQString* clientSecret, IKQString* token)
{
    if (!serviceId || !zamRef || !clientId || !clientSecret || !token)
        KQAssert::BailNullPtr();
    int status = 1;
    try {
        KQLog::Info("ZAMManager::RevokeToken attempting to revoke a given token from ZAM for extension : %@", serviceId);
        const platform::ZAMFunctions& library = ZAMLibrary();
        // The loaded library may lack this function; status then stays 1 and nothing is called.
        if (!library.revokeToken) {
            KQLog::Error("ZAMManager::RevokeToken the identity library cannot revoke a given token");
        } else {
            status = library.revokeToken(StringToZAMRef(zamRef), clientId->UTF8String(), clientSecret->UTF8String(),
                token->UTF8String(), RevokeDeviceTokenCallbackFn);
        }
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception in ZAMManager::RevokeToken");
        KQLog::Error("%@", error.What());
        status = 1;
    }
    KQLog::Debug("ZAMManager::RevokeToken returning status : %@", IKQNumber::Int(status));
    return IKQNumber::Int(status);
}

IKQNumber* ZAMManager::FetchAccounts(IKQString* serviceId, IKQString* zamRef, IKQString* clientId,
    IKQMutableString* accounts)
{
    // The caller's accounts string receives the account data, the library's error text or the
    // exception text, always appended.
    if (!serviceId || !zamRef || !clientId || !accounts)
        KQAssert::BailNullPtr();
    KQLog::Info("ZAMManager::FetchAccounts attempting to fetch accounts from ZAM for extension: %@", serviceId);
    // No monitor here: the transfer may take as long as the server does, and
    // every other connection's calls and token events need the monitor.
    int status = 1;
    try {
        void* ref = StringToZAMRef(zamRef);
        const platform::ZAMFunctions& library = ZAMLibrary();
        char* data = nullptr;
        status = library.fetchAccounts(ref, clientId->UTF8String(), &data);
        if (status == 0) {
            if (data) {
                accounts->Append(IKQString::UTF8String(data));
                // Data the library allocated is handed back to it after being copied into
                // accounts.
                library.releaseData(ref, 0, &data);
            } else {
                KQLog::Debug("ZAMManager::FetchAccounts ZAMLib returns success with no account data.");
            }
        } else {
            IKQString* reason = IKQString::UTF8String(platform::LastLibraryError(library).c_str());
            KQLog::Error("ZAMManager::FetchAccounts ZAMLib failed with status %@ for extension %@ : %@",
                IKQNumber::Int(status), serviceId, reason);
            accounts->Append(reason);
        }
    } catch (const kqfoundation::base::KQException& error) {
        KQLog::Error("Exception in ZAMManager::FetchAccounts");
        KQLog::Error("%@", error.What());
        status = 1;
        accounts->Append(error.What());
    }
    KQLog::Debug("ZAMManager::FetchAccounts returning account information: %@", accounts);
    return IKQNumber::Int(status);
}

IKQNumber* ZAMManager::SetProxyCredentials(IKQString* user, IKQString* password)
{
    KQLog::Info("ZAMManager::SetProxyCredentials");
    int status = 1;
    // A whitespace-only user is rejected as well as a null one; an empty password is accepted.
    if (!user || !password || user->TrimWhitespace()->IsEmpty()) {
        KQLog::Error("Invalid parameters passed in ZAMManager::SetProxyCredentials");
    } else {
        // The agent's own HTTP traffic goes through the same proxy.
        UpdateModule::SetProxyCredentials(user, password);
        // The status reflects only the identity library; the agent-side call above returns nothing
        // to check.
        status = ZAMLibrary().setProxyCredentials(user->UTF8String(), password->UTF8String());
    }
    KQLog::Debug("ZAMManager::SetProxyCredentials returning status code: %@", IKQNumber::Int(status));
    return IKQNumber::Int(status);
}

void ZAMManager::ProcessFetchAccessTokenResponse(IKQNumber* status, IKQString* details, void* context, bool revoke)
{
    // Held for the whole response, so responses run one at a time and never alongside Connect's or
    // Disconnect's map updates.
    KQSynchronized sync(m_contexts.Get());
    KQLog::Info("ZAMManager::ProcessFetchAccessTokenResponse");
    auto* zamContext = static_cast<IZAMContext*>(context);
    if (!zamContext) {
        KQLog::Error("ZAMManager::ProcessFetchAccessTokenResponse IZAMContext returned from ZAMLib is null");
    } else {
        try {
            // A fetch with no payload, for example after failed encoding, reports
            // kStatusEmptyToken instead of the library's status; revocations keep theirs.
            if (!revoke && (!details || details->IsEmpty()))
                status = IKQNumber::Int(kStatusEmptyToken);
            IKQString* sessionId = zamContext->GetSessionId();
            if (!sessionId)
                KQLog::Error("ZAMManager::ProcessFetchAccessTokenResponse SessionId is NULL");
            else
                DispatchFetchAccessTokenEvent(sessionId, status, details, GetExtensionId(zamContext));
        } catch (const kqfoundation::base::KQException&) {
            KQLog::Error("Exception in ZAMManager::ProcessFetchAccessTokenResponse");
            // If dispatch threw, a second dispatch sends kStatusProcessingFailed with empty
            // details so the session still gets an answer; if that also throws, it is only logged.
            if (IKQString* sessionId = zamContext->GetSessionId()) {
                status = IKQNumber::Int(kStatusProcessingFailed);
                try {
                    DispatchFetchAccessTokenEvent(sessionId, status, IKQString::String(), GetExtensionId(zamContext));
                } catch (const kqfoundation::base::KQException&) {
                    KQLog::Error("Exception in ZAMManager::ProcessFetchAccessTokenResponse when attempting to dispatch "
                                 "an error");
                }
            }
        }
    }
    // Only a final status of 0 triggers the update check, so the replacement statuses above
    // suppress it.
    if (status && status->IntValue() == 0)
        AnnounceUpdateCheck();
    sync.NotifyAll();
}

void ZAMManager::DispatchFetchAccessTokenEvent(IKQString* sessionId, IKQNumber* status, IKQString* details,
    IKQString* extensionId)
{
    // Payload shape:
    // "<data><status>0</status><details>…</details><extensionId>…</extensionId></data>". Details
    // are base64 text or empty; the extension id is inserted as given.
    IKQString* text = IKQString::Format("<data>%@%@%@</data>", IKQString::Format("<status>%@</status>", status),
        IKQString::Format("<details>%@</details>", details), IKQString::Format("<extensionId>%@</extensionId>", extensionId));
    KQLog::Debug("ZAMManager::DispatchFetchAccessTokenEvent sending MERXEvent for sessionId %@ with extensionId %@ and "
                 "with status : %@",
        sessionId, extensionId, status);
    IKQBool* queued
        = IMERXEventQueueManager::Instance()->PostEvent(sessionId, IMERXEvent::ZAMInternalFetchAccessTokenEvent(text));
    if (queued && queued->BoolValue())
        KQLog::Debug("ZAMManager::DispatchFetchAccessTokenEvent successfully dispatched an ZAMInternalFetchAccessToken "
                     "MERXEvent");
    else
        KQLog::Error("ZAMManager::DispatchFetchAccessTokenEvent failed to dispatch an ZAMInternalFetchAccessToken "
                     "MERXEvent");
}

IKQString* ZAMManager::ZAMRefToString(void* ref)
{
    if (!ref)
        return IKQString::String();
    // References are pointer-sized; their text is the low 32 bits, signed.
    auto value = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref)));
    IKQString* text = IKQString::Format("%d", value);
    KQLog::Debug("ZAMManager::ZAMRefToString ZAMRef converted to String: %@", text);
    return text;
}

void* ZAMManager::StringToZAMRef(IKQString* text)
{
    if (!text || text->IsEmpty())
        return nullptr;
    // The text is read as a long and widened through intptr_t, reversing ZAMRefToString for values
    // within the signed 32-bit range.
    void* ref = reinterpret_cast<void*>(static_cast<intptr_t>(text->LongValue()));
    KQLog::Debug("ZAMManager::StringToZAMRef string converted to ZAMRef : %@", text);
    return ref;
}

bool ZAMManager::EncodeBase64(IKQMutableString* out, const char* text)
{
    if (!text || !out)
        return false;
    const kqfoundation::xml::LibXml2Calls& xml = kqfoundation::xml::KeptLibXml2();
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xml.bufferCreate());
    if (!buffer)
        return false;
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xml.newTextWriterMemory(buffer.get(), 0));
    if (!writer)
        return false;
    // The input is taken as a C string, so encoding stops at its first NUL byte.
    int length = static_cast<int>(std::char_traits<char>::length(text));
    if (xml.textWriterWriteBase64(writer.get(), text, 0, length) < 0 || xml.textWriterFlush(writer.get()) < 0)
        return false;
    // The buffer is read only after the writer is gone, and it is freed on return once out holds a
    // copy.
    writer.reset(); // flushes the rest into the buffer
    const xmlChar* content = xml.bufferContent(buffer.get());
    out->Append(IKQString::UTF8String(content ? reinterpret_cast<const char*>(content) : ""));
    return true;
}

const char* ZAMManager::GetParam(IKQString* text)
{
    return text ? text->UTF8String() : nullptr;
}

// Never returns null: a missing or unreadable service identifier becomes an empty string, which
// the event payload then carries.
IKQString* ZAMManager::GetExtensionId(IZAMContext* context)
{
    try {
        IKQString* serviceId = context->GetServiceId();
        if (!serviceId) {
            KQLog::Debug("ZAMManager::GetExtensionId no identifier found.");
            return IKQString::String();
        }
        return serviceId;
    } catch (const kqfoundation::base::KQException&) {
        KQLog::Error("Exception in ZAMManager::GetExtensionId when attempting to retrieve the identifier from ZAMContext.");
        return IKQString::String();
    }
}

// Called after each token response that ends with status 0.
void AnnounceUpdateCheck()
{
    IEventHandlerRegistry::Instance()->DispatchEvent(IMERXEvent::CheckZorbUpdateEvent());
}

}
