#pragma once
// OAuth 2.0 exchanges of one connection: client-credentials and refresh-token
// grants at the token endpoint (RFC 6749 4.4 and 6), revocation (RFC 7009)
// and the accounts endpoint. Each answers a status of ZAMLib.h and the text
// handed to the caller (JSON); failures also say why in words.
//
// Tokens are held per grant: client, scope, user account and service account
// together. A token is reused (refreshed, revoked, sent) only for the very
// grant it was issued for, so a request for another account never runs on
// a token bound to the first one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "HttpExchange.h"

namespace ostrel_zam {

struct Outcome {
    int status;
    std::string data;
    std::string reason; // a failure in words; empty on success
};

class OAuthClient {
public:
    explicit OAuthClient(ZamConfig config) : m_config(std::move(config)) { }

    // A token for the grant: the refresh-token grant when a refresh token is
    // held for it, falling back to client credentials when that is refused.
    // Success data: {"access_token", "token_type", "expires_in", "scope"} as
    // the server gave them (the refresh token stays here).
    Outcome FetchToken(const std::string& clientId, const std::string& clientSecret, const std::string& userAccount,
        const std::string& serviceAccount, const std::string& scope, const std::atomic<bool>& cancel);
    // Revokes what is held for the client and user account (for each grant its
    // refresh token, else its access token) and forgets it. Success data
    // {"revoked": true|false}; false when nothing was held.
    Outcome Revoke(const std::string& clientId, const std::string& clientSecret, const std::string& userAccount,
        const std::atomic<bool>& cancel);
    // Revokes the token the caller names (RFC 7009 lets any client revoke
    // what was issued to it); forgets it if held. Success data {"revoked": true}.
    Outcome RevokeToken(const std::string& clientId, const std::string& clientSecret, const std::string& token,
        const std::atomic<bool>& cancel);
    // The accounts endpoint's answer, read with the client's latest access
    // token. A token at the end of its life is renewed first, and a 401
    // answer renews it once and asks again.
    Outcome FetchAccounts(const std::string& clientId, const std::atomic<bool>& cancel);

private:
    struct Grant {
        std::string clientId;
        std::string scope;
        std::string userAccount;
        std::string serviceAccount;
        bool operator<(const Grant& other) const
        {
            return std::tie(clientId, scope, userAccount, serviceAccount)
                < std::tie(other.clientId, other.scope, other.userAccount, other.serviceAccount);
        }
    };
    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
        // Kept to renew the token without the caller (the accounts call gives no secret).
        std::string clientSecret;
        // When to renew: shortly before expires_in runs out; none without expires_in.
        std::optional<std::chrono::steady_clock::time_point> renewAt;
        uint64_t issued = 0; // order of issue, to find a client's latest token
    };

    // A new token for the grant, with a held refresh token when there is one.
    Outcome Obtain(const Grant& grant, const std::string& clientSecret, const std::atomic<bool>& cancel);
    Outcome TokenRequest(const Grant& grant, const std::string& clientSecret, const std::string& form,
        const std::atomic<bool>& cancel);
    Outcome RevocationRequest(const std::string& clientId, const std::string& clientSecret, const std::string& token,
        const char* hint, const std::atomic<bool>& cancel);
    Outcome NotConfigured(const char* key) const;
    // An answer that is not a success, as an outcome; `what` names the exchange.
    static Outcome Failure(const HttpResponse& response, const std::string& what);

    const ZamConfig m_config;
    std::mutex m_lock;
    std::map<Grant, Tokens> m_tokens; // under m_lock
    uint64_t m_issued = 0;            // under m_lock
};

}
