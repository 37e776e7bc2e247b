#include "OAuthClient.h"

#include <json-c/json.h>

#include <memory>

#include <zam/ZAMLib.h>

namespace ostrel_zam {

namespace {

struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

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
    if (!json_object_object_get_ex(object, key, &member) || !json_object_is_type(member, json_type_string))
        return {};
    return json_object_get_string(member);
}

std::string Text(json_object* object)
{
    return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string ErrorText(const char* error, const std::string& description)
{
    Json object(json_object_new_object());
    json_object_object_add(object.get(), "error", json_object_new_string(error));
    if (!description.empty())
        json_object_object_add(object.get(), "error_description", json_object_new_string(description.c_str()));
    return Text(object.get());
}

void AddField(std::string& form, const char* name, const std::string& value)
{
    if (value.empty())
        return;
    if (!form.empty())
        form += '&';
    form += name;
    form += '=';
    form += FormEncode(value);
}

}

Outcome OAuthClient::Failure(const HttpResponse& response)
{
    if (response.cancelled)
        return { ZAM_STATUS_CANCELLED, ErrorText("cancelled", "the connection was released") };
    if (!response.transferred)
        return { ZAM_STATUS_NETWORK, ErrorText("network", response.error) };
    int status = (response.status == 400 || response.status == 401) ? ZAM_STATUS_REJECTED : ZAM_STATUS_SERVER;
    if (Json answer = Parse(response.body)) {
        std::string error = StringMember(answer.get(), "error");
        if (!error.empty())
            return { status, ErrorText(error.c_str(), StringMember(answer.get(), "error_description")) };
    }
    return { status, ErrorText("http_status", "the server answered " + std::to_string(response.status)) };
}

Outcome OAuthClient::TokenRequest(const std::string& clientId, const std::string& clientSecret, const std::string& form,
    const std::atomic<bool>& cancel)
{
    HttpRequest request;
    request.url = m_config.tokenUrl;
    request.form = form;
    request.basicUser = clientId;
    request.basicPassword = clientSecret;
    HttpResponse response = Exchange(m_config, request, cancel);
    if (!response.transferred || response.status != 200)
        return Failure(response);
    Json answer = Parse(response.body);
    std::string accessToken = answer ? StringMember(answer.get(), "access_token") : std::string();
    if (accessToken.empty())
        return { ZAM_STATUS_SERVER, ErrorText("invalid_response", "the token answer holds no access_token") };
    std::string refreshToken = StringMember(answer.get(), "refresh_token");
    {
        std::lock_guard guard(m_lock);
        Tokens& tokens = m_tokens[clientId];
        tokens.accessToken = accessToken;
        // RFC 6749 6: a refresh answer without a new refresh token keeps the old one.
        if (!refreshToken.empty())
            tokens.refreshToken = refreshToken;
    }
    Json result(json_object_new_object());
    for (const char* key : { "access_token", "token_type", "expires_in", "scope" }) {
        json_object* member = nullptr;
        if (json_object_object_get_ex(answer.get(), key, &member))
            json_object_object_add(result.get(), key, json_object_get(member));
    }
    return { ZAM_STATUS_OK, Text(result.get()) };
}

Outcome OAuthClient::FetchToken(const std::string& clientId, const std::string& clientSecret,
    const std::string& userAccount, const std::string& serviceAccount, const std::string& scope,
    const std::atomic<bool>& cancel)
{
    std::string refreshToken;
    {
        std::lock_guard guard(m_lock);
        auto held = m_tokens.find(clientId);
        if (held != m_tokens.end())
            refreshToken = held->second.refreshToken;
    }
    if (!refreshToken.empty()) {
        std::string form;
        AddField(form, "grant_type", "refresh_token");
        AddField(form, "refresh_token", refreshToken);
        AddField(form, "scope", scope);
        Outcome refreshed = TokenRequest(clientId, clientSecret, form, cancel);
        if (refreshed.status != ZAM_STATUS_REJECTED)
            return refreshed;
        // A refused refresh token is dropped; the client's own credentials decide.
        std::lock_guard guard(m_lock);
        m_tokens[clientId].refreshToken.clear();
    }
    std::string form;
    AddField(form, "grant_type", "client_credentials");
    AddField(form, "scope", scope);
    AddField(form, "user_account_guid", userAccount);
    AddField(form, "service_account_guid", serviceAccount);
    return TokenRequest(clientId, clientSecret, form, cancel);
}

Outcome OAuthClient::Revoke(const std::string& clientId, const std::string& clientSecret,
    const std::string& userAccount, const std::atomic<bool>& cancel)
{
    Tokens held;
    {
        std::lock_guard guard(m_lock);
        auto found = m_tokens.find(clientId);
        if (found != m_tokens.end())
            held = found->second;
    }
    Json revoked(json_object_new_object());
    if (held.accessToken.empty() && held.refreshToken.empty()) {
        json_object_object_add(revoked.get(), "revoked", json_object_new_boolean(false));
        return { ZAM_STATUS_OK, Text(revoked.get()) };
    }
    if (m_config.revocationUrl.empty())
        return { ZAM_STATUS_NOT_CONFIGURED, ErrorText("not_configured", "no revocation endpoint is configured") };
    // Revoking the refresh token ends its access tokens too (RFC 7009 2.1).
    bool refresh = !held.refreshToken.empty();
    std::string form;
    AddField(form, "token", refresh ? held.refreshToken : held.accessToken);
    AddField(form, "token_type_hint", refresh ? "refresh_token" : "access_token");
    AddField(form, "user_account_guid", userAccount);
    HttpRequest request;
    request.url = m_config.revocationUrl;
    request.form = form;
    request.basicUser = clientId;
    request.basicPassword = clientSecret;
    HttpResponse response = Exchange(m_config, request, cancel);
    // RFC 7009 2.2: 200 whether or not the token was still valid.
    if (!response.transferred || response.status != 200)
        return Failure(response);
    {
        std::lock_guard guard(m_lock);
        m_tokens.erase(clientId);
    }
    json_object_object_add(revoked.get(), "revoked", json_object_new_boolean(true));
    return { ZAM_STATUS_OK, Text(revoked.get()) };
}

Outcome OAuthClient::FetchAccounts(const std::string& clientId, const std::atomic<bool>& cancel)
{
    if (m_config.accountsUrl.empty())
        return { ZAM_STATUS_NOT_CONFIGURED, {} };
    HttpRequest request;
    request.url = m_config.accountsUrl;
    {
        std::lock_guard guard(m_lock);
        auto found = m_tokens.find(clientId);
        if (found != m_tokens.end())
            request.bearerToken = found->second.accessToken;
    }
    if (request.bearerToken.empty())
        return { ZAM_STATUS_NO_TOKEN, {} };
    HttpResponse response = Exchange(m_config, request, cancel);
    if (!response.transferred || response.status != 200)
        return Failure(response);
    return { ZAM_STATUS_OK, response.body };
}

}
