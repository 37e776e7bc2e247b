#pragma once
// The identity calls: "merx.zamconnect", "merx.zamdisconnect",
// "merx.zamfetchaccesstoken", "merx.zamfetchaccounts" and
// "merx.zamsetproxycredentials", each handed to the ZAMManager. Client
// secrets and proxy passwords are logged as "***".

#include <talvo_kta/AbstractRequest.h>

namespace talvo_kta {

// Logs its parameters with secret values replaced.
class ZAMRequest : public AbstractRequest {
public:
    using AbstractRequest::AbstractRequest;

protected:
    IKQType* GetParametersForLogging() override;
};

#define OSTREL_ZAM_REQUEST(Name, CallName)    \
    class Name final : public ZAMRequest {    \
    public:                                   \
        static constexpr const char* ID = CallName; \
        using ZAMRequest::ZAMRequest;         \
                                              \
    protected:                                \
        void DoExecute() override;            \
    };

OSTREL_ZAM_REQUEST(ZAMConnectRequest, "merx.zamconnect")
OSTREL_ZAM_REQUEST(ZAMDisconnectRequest, "merx.zamdisconnect")
OSTREL_ZAM_REQUEST(ZAMFetchAccessTokenRequest, "merx.zamfetchaccesstoken")
OSTREL_ZAM_REQUEST(ZAMFetchAccountsRequest, "merx.zamfetchaccounts")
OSTREL_ZAM_REQUEST(ZAMSetProxyCredentialsRequest, "merx.zamsetproxycredentials")

#undef OSTREL_ZAM_REQUEST

// A copy of `parameters` with the values of secret keys ("clientsecret",
// "proxypassword") replaced by "***" (autoreleased).
IKQMap* WithoutSecrets(IKQMap* parameters);

}
