#pragma once
// OAuth 2.0 exchanges of one connection: client-credentials and refresh-token
// grants at the token endpoint (RFC 6749 4.4 and 6), revocation (RFC 7009)
// and the accounts endpoint. Each answers a status of ZAMLib.h and the text
// handed to the caller (JSON).

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "HttpExchange.h"

namespace ostrel_zam {

struct Outcome {
    int status;
    std::string data;
};

class OAuthClient {
public:
    explicit OAuthClient(ZamConfig config) : m_config(std::move(config)) { }

    // A token for the client: the refresh-token grant when a refresh token is
    // held for it, falling back to client credentials when that is refused.
    // Success data: {"access_token", "token_type", "expires_in", "scope"} as
    // the server gave them (the refresh token stays here).
    Outcome FetchToken(const std::string& clientId, const std::string& clientSecret, const std::string& userAccount,
        const std::string& serviceAccount, const std::string& scope, const std::atomic<bool>& cancel);
    // Revokes what is held for the client (refresh token, else access token)
    // and forgets it. Success data {"revoked": true|false}.
    Outcome Revoke(const std::string& clientId, const std::string& clientSecret, const std::string& userAccount,
        const std::atomic<bool>& cancel);
    // The accounts endpoint's answer, read with the client's access token.
    Outcome FetchAccounts(const std::string& clientId, const std::atomic<bool>& cancel);

private:
    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
    };

    Outcome TokenRequest(const std::string& clientId, const std::string& clientSecret, const std::string& form,
        const std::atomic<bool>& cancel);
    // An answer that is not a success, as an outcome.
    static Outcome Failure(const HttpResponse& response);

    const ZamConfig m_config;
    std::mutex m_lock;
    std::map<std::string, Tokens> m_tokens; // by client id, under m_lock
};

}
