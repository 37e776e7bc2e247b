/*
 * Request handlers that unpack a parameter map, call the ZAM manager singleton and write "status"
 * and "message" into the results. Each class is registered with the request factory. Required
 * parameters are read through RequiredValue and optional ones through OptionalValue. Parameter
 * logging goes through WithoutSecrets, which masks the client secret, proxy password and token.
 * The status always comes from the manager. Most messages are fixed text with that status, while
 * Connect and FetchAccounts return the reference or the account data.
 */
#include <talvo_kta/ZAMRequests.h>

#include <talvo_kta/RequestFactory.h>
#include <talvo_kta/ZAMManager.h>

namespace talvo_kta {

using zam::IZAMManager;

KQ_REGISTER_REQUEST(ZAMConnectRequest);
KQ_REGISTER_REQUEST(ZAMDisconnectRequest);
KQ_REGISTER_REQUEST(ZAMFetchAccessTokenRequest);
KQ_REGISTER_REQUEST(ZAMFetchAccountsRequest);
KQ_REGISTER_REQUEST(ZAMSetProxyCredentialsRequest);

namespace {

IKQString* Str(IKQMap* map, const char* key)
{
    return RequiredValue<IKQString>(map, KQStringLiteral(key));
}

IKQString* OptionalStr(IKQMap* map, const char* key)
{
    return OptionalValue<IKQString>(map, KQStringLiteral(key));
}

}

// Copies every entry, replacing the values of the three secret keys with "***"; a map without
// those keys comes back as an equal copy.
IKQMap* WithoutSecrets(IKQMap* parameters)
{
    IKQMutableMap* copy = IKQMutableMap::Map(parameters->Count());
    for (auto* it = parameters->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        bool secret = pair.key->Equals(KQSTR("clientsecret")) || pair.key->Equals(KQSTR("proxypassword"))
            || pair.key->Equals(KQSTR("token"));
        copy->Set(pair.key, secret ? KQSTR("***") : pair.value);
    }
    return copy;
}

IKQType* ZAMRequest::GetParametersForLogging()
{
    return WithoutSecrets(GetParameters());
}

void ZAMConnectRequest::DoExecute()
{
    IKQMap* params = GetParameters();
    IKQString* serviceId = Str(params, "kta.serviceId");
    IKQString* sessionId = Str(params, "sessionid");
    IKQNumber* productCycle = RequiredValue<IKQNumber>(params, KQSTR("productcycleinfo"));
    IKQMutableString* whyNot = IKQMutableString::String();
    IKQString* reference
        = IZAMManager::Instance()->Connect(serviceId, sessionId, productCycle->LongValue() == 0, whyNot);
    // An empty reference is no connection: reported as the failure it is.
    if (reference && !reference->IsEmpty()) {
        GetResults()->Set(KQSTR("status"), IKQNumber::Zero());
        GetResults()->Set(KQSTR("message"), reference);
    } else {
        GetResults()->Set(KQSTR("status"), IKQNumber::Int(1));
        // The library's reason (which file, which key) follows the fixed text.
        IKQString* message
            = IKQString::Format("Failed to retrieve an ZAMRef for extension '%@'. Error occurred", serviceId);
        // For example: "Failed to retrieve an ZAMRef for extension 'svc'. Error occurred: "
        // followed by the library's reason.
        if (!whyNot->IsEmpty())
            message = IKQString::Format("%@: %@", message, whyNot);
        GetResults()->Set(KQSTR("message"), message);
    }
}

void ZAMDisconnectRequest::DoExecute()
{
    IKQMap* params = GetParameters();
    IKQString* serviceId = Str(params, "kta.serviceId");
    // The message text is the same for every status; callers read the outcome from the status
    // field.
    IKQNumber* status = IZAMManager::Instance()->Disconnect(serviceId, Str(params, "zamref"));
    GetResults()->Set(KQSTR("status"), status);
    GetResults()->Set(KQSTR("message"),
        IKQString::Format("Successfully called ZAM_releaseRef in ZAMLib for extension '%@'. Status returned: %@",
            serviceId, status));
}

void ZAMFetchAccessTokenRequest::DoExecute()
{
    IKQMap* params = GetParameters();
    IKQString* serviceId = Str(params, "kta.serviceId");
    IKQString* scope = OptionalStr(params, "zamscope");
    // "REVOKE" with a "token" revokes that token: a caller whose connection
    // holds none (a new process) can still revoke what it was given.
    IKQString* token = OptionalStr(params, "token");
    // Revoking a given token needs scope "REVOKE" and a non-empty token. "REVOKE" without a token
    // goes to FetchAccessToken, which revokes the connection's device token and also requires
    // useraccountguid.
    IKQNumber* status = (scope && scope->Equals(KQSTR("REVOKE")) && token && !token->IsEmpty())
        ? IZAMManager::Instance()->RevokeToken(
            serviceId, Str(params, "zamref"), Str(params, "clientid"), Str(params, "clientsecret"), token)
        : IZAMManager::Instance()->FetchAccessToken(serviceId, Str(params, "zamref"), Str(params, "clientid"),
            Str(params, "clientsecret"), Str(params, "useraccountguid"), OptionalStr(params, "serviceaccountguid"),
            scope);
    GetResults()->Set(KQSTR("status"), status);
    GetResults()->Set(KQSTR("message"),
        IKQString::Format(
            "Successfully called FetchAccessToken request in ZAMLib for extension '%@'. Status returned: %@",
            serviceId, status));
}

void ZAMFetchAccountsRequest::DoExecute()
{
    IKQMap* params = GetParameters();
    IKQString* serviceId = Str(params, "kta.serviceId");
    IKQMutableString* accounts = IKQMutableString::String();
    IKQNumber* status
        = IZAMManager::Instance()->FetchAccounts(serviceId, Str(params, "zamref"), Str(params, "clientid"), accounts);
    GetResults()->Set(KQSTR("status"), status);
    // Whatever the status, message carries what FetchAccounts appended: account data or an error
    // reason.
    GetResults()->Set(KQSTR("message"), accounts->ToImmutable());
}

void ZAMSetProxyCredentialsRequest::DoExecute()
{
    IKQMap* params = GetParameters();
    // Optional here; it is used only in the message text.
    IKQString* serviceId = OptionalStr(params, "kta.serviceId");
    // Missing credentials are passed on as null, and SetProxyCredentials then returns status 1.
    IKQNumber* status = IZAMManager::Instance()->SetProxyCredentials(
        OptionalStr(params, "proxyusername"), OptionalStr(params, "proxypassword"));
    GetResults()->Set(KQSTR("status"), status);
    GetResults()->Set(KQSTR("message"),
        IKQString::Format("Successfully called ZAM_setProxyCredentials in ZAMLib for extension '%@'. Status returned: %@",
            serviceId, status));
}

}
