/*
 * Speaks OAuth 2.0 to the identity server for one connection: client-credentials and refresh-token
 * grants, RFC 7009 revocation, and a bearer-authenticated accounts request. Tokens are kept in
 * m_tokens per grant (client, scope, user account, service account) under m_lock, which is taken
 * only around map access and never across a network exchange. Obtain prefers a held refresh token
 * and falls back to client credentials, and TokenRequest stores what the server issues.
 * FetchAccounts reuses a client's newest token, renewing it when it is due or refused. Every
 * result is an Outcome: a status, JSON text for callbacks and a reason for the last error.
 */
#include "OAuthClient.h"

#include <json-c/json.h>

#include <algorithm>
#include <memory>

#include <zam/ZAMLib.h>

namespace ostrel_zam {

namespace {

struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

// Anything but a JSON object, such as an array, a number or unparsable text, gives null, so
// callers test only for null.
Json Parse(const std::string& text)
{
    Json parsed(json_tokener_parse(text.c_str()));
    if (parsed && !json_object_is_type(parsed.get(), json_type_object))
        parsed.reset();
    return parsed;
}

std::string StringMember(json_object* object, const char* key)
{
    json_object* member = nullptr;
    // A missing or non-string member reads as empty, which callers treat as absent.
    if (!json_object_object_get_ex(object, key, &member) || !json_object_is_type(member, json_type_string))
        return {};
    return json_object_get_string(member);
}

std::string Text(json_object* object)
{
    // Slashes are not escaped, so a URL inside a description keeps its '/' characters.
    return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string ErrorText(const char* error, const std::string& description)
{
    // Builds the callback's failure text in the OAuth error shape, for example
    // {"error":"network","error_description":"timed out"}; an empty description leaves that member
    // out.
    Json object(json_object_new_object());
    json_object_object_add(object.get(), "error", json_object_new_string(error));
    if (!description.empty())
        json_object_object_add(object.get(), "error_description", json_object_new_string(description.c_str()));
    return Text(object.get());
}

void AddField(std::string& form, const char* name, const std::string& value)
{
    // Empty values send no field at all, so an empty scope or account GUID is omitted rather than
    // sent blank.
    if (value.empty())
        return;
    if (!form.empty())
        form += '&';
    form += name;
    form += '=';
    form += FormEncode(value);
}

}

Outcome OAuthClient::Failure(const HttpResponse& response, const std::string& what)
{
    // Cancellation is checked before transfer because a cancelled response is also untransferred.
    if (response.cancelled)
        return { ZAM_STATUS_CANCELLED, ErrorText("cancelled", "the connection was released"),
            what + " was cancelled: the connection was released" };
    if (!response.transferred)
        return { ZAM_STATUS_NETWORK, ErrorText("network", response.error),
            what + ": the identity server cannot be reached (" + response.error + ")" };
    // Only 400 and 401 count as refused, and only a refusal makes Obtain drop a refresh token; 403
    // or 500 give the server status.
    int status = (response.status == 400 || response.status == 401) ? ZAM_STATUS_REJECTED : ZAM_STATUS_SERVER;
    std::string answered = what + ": the identity server answered " + std::to_string(response.status);
    // An OAuth error object in the body passes its error and description on; any other body gives
    // http_status with the code.
    if (Json answer = Parse(response.body)) {
        std::string error = StringMember(answer.get(), "error");
        if (!error.empty()) {
            std::string description = StringMember(answer.get(), "error_description");
            return { status, ErrorText(error.c_str(), description),
                answered + " " + error + (description.empty() ? std::string() : " (" + description + ")") };
        }
    }
    return { status, ErrorText("http_status", "the server answered " + std::to_string(response.status)), answered };
}

Outcome OAuthClient::TokenRequest(const Grant& grant, const std::string& clientSecret, const std::string& form,
    const std::atomic<bool>& cancel)
{
    HttpRequest request;
    request.url = m_config.tokenUrl;
    request.form = form;
    request.basicUser = grant.clientId;
    request.basicPassword = clientSecret;
    HttpResponse response = Exchange(m_config, request, cancel);
    // Any status but 200, other 2xx codes included, is a failure.
    if (!response.transferred || response.status != 200)
        return Failure(response, "the token request");
    Json answer = Parse(response.body);
    std::string accessToken = answer ? StringMember(answer.get(), "access_token") : std::string();
    // A 200 answer without access_token stores nothing.
    if (accessToken.empty())
        return { ZAM_STATUS_SERVER, ErrorText("invalid_response", "the token answer holds no access_token"),
            "the token request: the identity server's answer holds no access_token" };
    std::string refreshToken = StringMember(answer.get(), "refresh_token");
    std::optional<std::chrono::steady_clock::time_point> renewAt;
    json_object* expiresIn = nullptr;
    if (json_object_object_get_ex(answer.get(), "expires_in", &expiresIn)
        && (json_object_is_type(expiresIn, json_type_int) || json_object_is_type(expiresIn, json_type_double)
            || json_object_is_type(expiresIn, json_type_string))) {
        // Renew a little early: by a tenth of the lifetime, at most 30 seconds.
        double lifetime = json_object_get_double(expiresIn);
        // A numeric text is read as its number. With a lifetime of 3600 seconds, early is min(30,
        // 360) = 30, so renewal falls due after 3570 seconds; with 100 it is min(30, 10) = 10,
        // giving 90. A missing or non-positive lifetime leaves renewAt unset, so no timed renewal
        // happens.
        if (lifetime > 0) {
            double early = std::min(30.0, lifetime / 10);
            renewAt = std::chrono::steady_clock::now()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(lifetime - early));
        }
    }
    {
        std::lock_guard guard(m_lock);
        // The entry is created for a new grant. The secret is kept so FetchAccounts can renew
        // without the caller, and issued grows with each stored token so the newest can be found.
        Tokens& tokens = m_tokens[grant];
        tokens.accessToken = accessToken;
        // RFC 6749 6: a refresh answer without a new refresh token keeps the old one.
        if (!refreshToken.empty())
            tokens.refreshToken = refreshToken;
        tokens.clientSecret = clientSecret;
        tokens.renewAt = renewAt;
        tokens.issued = ++m_issued;
    }
    Json result(json_object_new_object());
    // Only these four members reach the callback, so refresh tokens stay inside the library; a
    // missing member is skipped, and the added reference lets both objects share it.
    for (const char* key : { "access_token", "token_type", "expires_in", "scope" }) {
        json_object* member = nullptr;
        if (json_object_object_get_ex(answer.get(), key, &member))
            json_object_object_add(result.get(), key, json_object_get(member));
    }
    return { ZAM_STATUS_OK, Text(result.get()), {} };
}

Outcome OAuthClient::Obtain(const Grant& grant, const std::string& clientSecret, const std::atomic<bool>& cancel)
{
    std::string refreshToken;
    {
        std::lock_guard guard(m_lock);
        auto held = m_tokens.find(grant);
        if (held != m_tokens.end())
            refreshToken = held->second.refreshToken;
    }
    // A held refresh token is tried first; any result but a refusal, success or network failure
    // alike, is final.
    if (!refreshToken.empty()) {
        std::string form;
        AddField(form, "grant_type", "refresh_token");
        AddField(form, "refresh_token", refreshToken);
        AddField(form, "scope", grant.scope);
        Outcome refreshed = TokenRequest(grant, clientSecret, form, cancel);
        if (refreshed.status != ZAM_STATUS_REJECTED)
            return refreshed;
        // A refused refresh token is dropped; the client's own credentials decide.
        std::lock_guard guard(m_lock);
        auto held = m_tokens.find(grant);
        // The token is cleared only if it is still the same one, since another request may have
        // stored a newer one meanwhile; the access token stays.
        if (held != m_tokens.end() && held->second.refreshToken == refreshToken)
            held->second.refreshToken.clear();
    }
    std::string form;
    // The same grant key then receives the tokens this request issues.
    AddField(form, "grant_type", "client_credentials");
    AddField(form, "scope", grant.scope);
    AddField(form, "user_account_guid", grant.userAccount);
    AddField(form, "service_account_guid", grant.serviceAccount);
    return TokenRequest(grant, clientSecret, form, cancel);
}

Outcome OAuthClient::FetchToken(const std::string& clientId, const std::string& clientSecret,
    const std::string& userAccount, const std::string& serviceAccount, const std::string& scope,
    const std::atomic<bool>& cancel)
{
    // All four values form the key, so different scopes or accounts hold separate tokens.
    return Obtain(Grant { clientId, scope, userAccount, serviceAccount }, clientSecret, cancel);
}

Outcome OAuthClient::RevocationRequest(const std::string& clientId, const std::string& clientSecret,
    const std::string& token, const char* hint, const std::atomic<bool>& cancel)
{
    std::string form;
    AddField(form, "token", token);
    // A null hint sends no token_type_hint; RevokeToken passes none because it does not know the
    // token's type.
    if (hint)
        AddField(form, "token_type_hint", hint);
    HttpRequest request;
    request.url = m_config.revocationUrl;
    request.form = form;
    request.basicUser = clientId;
    request.basicPassword = clientSecret;
    HttpResponse response = Exchange(m_config, request, cancel);
    // RFC 7009 2.2: 200 whether or not the token was still valid.
    if (!response.transferred || response.status != 200)
        return Failure(response, "the revocation");
    return { ZAM_STATUS_OK, {}, {} };
}

Outcome OAuthClient::Revoke(const std::string& clientId, const std::string& clientSecret,
    const std::string& userAccount, const std::atomic<bool>& cancel)
{
    std::map<Grant, Tokens> held;
    {
        std::lock_guard guard(m_lock);
        // A copy is taken under the lock so the network requests run without it; only grants that
        // hold at least one token are copied.
        for (const auto& [grant, tokens] : m_tokens) {
            if (grant.clientId == clientId && grant.userAccount == userAccount
                && !(tokens.accessToken.empty() && tokens.refreshToken.empty()))
                held.emplace(grant, tokens);
        }
    }
    Json revoked(json_object_new_object());
    // With nothing held no request is made, even when no revocation URL is configured.
    if (held.empty()) {
        json_object_object_add(revoked.get(), "revoked", json_object_new_boolean(false));
        return { ZAM_STATUS_OK, Text(revoked.get()), {} };
    }
    if (m_config.revocationUrl.empty())
        return NotConfigured("revocation_url");
    for (const auto& [grant, tokens] : held) {
        // Revoking the refresh token ends its access tokens too (RFC 7009 2.1).
        bool refresh = !tokens.refreshToken.empty();
        // The first failure stops the loop: grants revoked before it stay erased, and later ones
        // stay held.
        Outcome outcome = RevocationRequest(clientId, clientSecret, refresh ? tokens.refreshToken : tokens.accessToken,
            refresh ? "refresh_token" : "access_token", cancel);
        if (outcome.status != ZAM_STATUS_OK)
            return outcome;
        std::lock_guard guard(m_lock);
        // Erasing the whole entry also drops any tokens stored for that grant while the request
        // ran.
        m_tokens.erase(grant);
    }
    json_object_object_add(revoked.get(), "revoked", json_object_new_boolean(true));
    return { ZAM_STATUS_OK, Text(revoked.get()), {} };
}

Outcome OAuthClient::RevokeToken(const std::string& clientId, const std::string& clientSecret,
    const std::string& token, const std::atomic<bool>& cancel)
{
    if (m_config.revocationUrl.empty())
        return NotConfigured("revocation_url");
    Outcome outcome = RevocationRequest(clientId, clientSecret, token, nullptr, cancel);
    if (outcome.status != ZAM_STATUS_OK)
        return outcome;
    {
        std::lock_guard guard(m_lock);
        // Only this client's entries are touched. A matching refresh token removes the whole
        // entry, since its access tokens end with it; a matching access token clears only that
        // token, keeping the refresh token for Obtain.
        for (auto it = m_tokens.begin(); it != m_tokens.end();) {
            if (it->first.clientId == clientId && it->second.refreshToken == token) {
                it = m_tokens.erase(it);
                continue;
            }
            if (it->first.clientId == clientId && it->second.accessToken == token)
                it->second.accessToken.clear();
            ++it;
        }
    }
    Json revoked(json_object_new_object());
    json_object_object_add(revoked.get(), "revoked", json_object_new_boolean(true));
    return { ZAM_STATUS_OK, Text(revoked.get()), {} };
}

Outcome OAuthClient::NotConfigured(const char* key) const
{
    std::string reason = "the identity library's configuration file '" + m_config.path + "' has no " + key;
    // The same reason serves as the callback's description and as the last error.
    return { ZAM_STATUS_NOT_CONFIGURED, ErrorText("not_configured", reason), reason };
}

Outcome OAuthClient::FetchAccounts(const std::string& clientId, const std::atomic<bool>& cancel)
{
    if (m_config.accountsUrl.empty())
        return NotConfigured("accounts_url");
    // The client's latest token, and whether it is due for renewal.
    auto latest = [&](Grant& grant, Tokens& tokens) {
        std::lock_guard guard(m_lock);
        // Picks the entry with the highest issued number among those holding an access token, so
        // with issued 3 and 5 the entry issued 5 is used.
        bool found = false;
        for (const auto& [heldGrant, heldTokens] : m_tokens) {
            if (heldGrant.clientId != clientId || heldTokens.accessToken.empty())
                continue;
            if (!found || heldTokens.issued > tokens.issued) {
                grant = heldGrant;
                tokens = heldTokens;
                found = true;
            }
        }
        return found;
    };
    Grant grant;
    Tokens tokens;
    // No token is fetched here; the caller must first call ZAM_fetchAccessToken for this client.
    if (!latest(grant, tokens))
        return { ZAM_STATUS_NO_TOKEN, {},
            "no token is held for client '" + clientId + "' on this connection: fetch one first" };
    auto renew = [&]() -> std::optional<Outcome> {
        // Reruns Obtain for the same grant with the stored secret, then rereads the stored tokens
        // so the new access token is used.
        Outcome renewed = Obtain(grant, tokens.clientSecret, cancel);
        if (renewed.status != ZAM_STATUS_OK)
            return renewed;
        std::lock_guard guard(m_lock);
        tokens = m_tokens[grant];
        return std::nullopt;
    };
    // Without renewAt the token is renewed only when the server refuses it.
    if (tokens.renewAt && std::chrono::steady_clock::now() >= *tokens.renewAt) {
        if (std::optional<Outcome> failed = renew())
            return *failed;
    }
    HttpRequest request;
    request.url = m_config.accountsUrl;
    request.bearerToken = tokens.accessToken;
    HttpResponse response = Exchange(m_config, request, cancel);
    // A 401 leads to one renewal and one retry; a second 401 is reported as rejected.
    if (response.transferred && response.status == 401) {
        // The server no longer takes the token (revoked, or its clock ran out first): once anew.
        if (std::optional<Outcome> failed = renew())
            return *failed;
        request.bearerToken = tokens.accessToken;
        response = Exchange(m_config, request, cancel);
    }
    if (!response.transferred || response.status != 200)
        return Failure(response, "the accounts request");
    return { ZAM_STATUS_OK, response.body, {} };
}

}
