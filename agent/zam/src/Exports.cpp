// The exported functions of libostrel-zam.so: the seven every identity
// library has, and two of its own (ZAMLib.h).

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <zam/ZAMLib.h>

#include "Connections.h"
#include "LastError.h"

using namespace ostrel_zam;

namespace {

// Null becomes the empty string, so the request lambdas own copies of every text and never keep
// the caller's pointers past the call.
std::string Text(const char* text)
{
    return text ? text : "";
}

// The reference is the connection's number carried in the pointer value; null or a number no
// longer in the table gives no connection. The returned shared pointer keeps the connection alive
// even if it is released meanwhile.
std::shared_ptr<Connection> Lookup(ZAMRef ref)
{
    return ref ? Connections::Instance().Find(reinterpret_cast<intptr_t>(ref)) : nullptr;
}

// A failing status, with why in words for ZAM_getLastError.
int Fail(int status, std::string reason)
{
    // The text is per thread, so only the thread that got this status reads it through
    // ZAM_getLastError.
    SetLastError(std::move(reason));
    return status;
}

int UnknownReference()
{
    return Fail(ZAM_STATUS_UNKNOWN_REFERENCE, "the reference is not (or no longer) connected");
}

// Nothing may leave a C function: a failure becomes a status.
template<class Work> int Guarded(Work work)
{
    // Clearing first makes a successful call leave "" rather than an earlier failure's text.
    ClearLastError();
    try {
        return work();
    } catch (const std::exception& error) {
        // Any exception, for example a failed allocation or thread start, is reported as an
        // invalid argument with its message.
        return Fail(ZAM_STATUS_INVALID_ARGUMENT, std::string("the identity library failed: ") + error.what());
    } catch (...) {
        return Fail(ZAM_STATUS_INVALID_ARGUMENT, "the identity library failed");
    }
}

}

extern "C" {

__attribute__((visibility("default"))) ZAMRef ZAM_createRef(void* context, int gmRelease)
{
    // This function returns a pointer rather than a status, so it clears and catches on its own
    // instead of using Guarded; failure is null plus a reason.
    ClearLastError();
    try {
        std::string failure;
        std::optional<ZamConfig> config = ZamConfig::Load(gmRelease != 0, failure);
        if (!config) {
            SetLastError(failure);
            return nullptr;
        }
        // The table hands out a positive number that travels as the pointer value; number 7
        // reaches the agent as the pointer value 7.
        intptr_t reference = Connections::Instance().Add(std::make_shared<Connection>(context, std::move(*config)));
        return reinterpret_cast<ZAMRef>(reference);
    } catch (...) {
        SetLastError("the identity library cannot make a connection");
        return nullptr;
    }
}

__attribute__((visibility("default"))) int ZAM_releaseRef(ZAMRef* ref)
{
    return Guarded([&] {
        // Removing from the table first means no other call can find the connection while Close
        // waits, and a second release of the same reference reports an unknown reference.
        if (!ref || !*ref)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "no reference given");
        std::shared_ptr<Connection> connection = Connections::Instance().Remove(reinterpret_cast<intptr_t>(*ref));
        if (!connection)
            return UnknownReference();
        // Close blocks until each running request has returned from its callback; inside a
        // callback, the thread's own request is not waited for. Only after that is the caller's
        // reference cleared.
        connection->Close();
        *ref = nullptr;
        return int(ZAM_STATUS_OK);
    });
}

__attribute__((visibility("default"))) int ZAM_fetchAccessToken(ZAMRef ref, const char* clientId,
    const char* clientSecret, const char* userAccountGuid, const char* serviceAccountGuid, const char* scope,
    FetchAccessTokenCallbackFn callback)
{
    return Guarded([&] {
        // Only a null client secret is refused, not an empty one; null account GUIDs or scope
        // become empty texts and are then left out of the form.
        if (!clientId || !*clientId || !clientSecret || !callback)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "a client id, a client secret and a callback are needed");
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return UnknownReference();
        // The lambda holds its own shared pointer, so the connection outlives a concurrent release
        // until the thread ends. Start refuses once Close has marked the connection cancelled, and
        // that refusal is reported as an unknown reference.
        bool started = connection->Start([connection, callback, client = Text(clientId), secret = Text(clientSecret),
                                             user = Text(userAccountGuid), service = Text(serviceAccountGuid),
                                             scopes = Text(scope)] {
            Outcome outcome = connection->Client().FetchToken(client, secret, user, service, scopes, connection->Cancelled());
            // Even a cancelled request calls back, with the cancelled status; the data text lives
            // only until the callback returns.
            callback(outcome.status, outcome.data.c_str(), connection->Context());
        });
        // The status says only that the request started; its result comes through the callback.
        return started ? int(ZAM_STATUS_OK) : UnknownReference();
    });
}

__attribute__((visibility("default"))) int ZAM_revokeDeviceToken(ZAMRef ref, const char* userAccountGuid,
    const char* clientId, const char* clientSecret, RevokeDeviceTokenCallbackFn callback)
{
    return Guarded([&] {
        if (!clientId || !*clientId || !clientSecret || !callback)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "a client id, a client secret and a callback are needed");
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return UnknownReference();
        bool started = connection->Start(
            [connection, callback, client = Text(clientId), secret = Text(clientSecret), user = Text(userAccountGuid)] {
                // When this connection holds no token for the client and user, the callback gets
                // status OK with revoked false, and no request is sent.
                Outcome outcome = connection->Client().Revoke(client, secret, user, connection->Cancelled());
                callback(outcome.status, outcome.data.c_str(), connection->Context());
            });
        return started ? int(ZAM_STATUS_OK) : UnknownReference();
    });
}

__attribute__((visibility("default"))) int ZAM_revokeToken(ZAMRef ref, const char* clientId, const char* clientSecret,
    const char* token, RevokeDeviceTokenCallbackFn callback)
{
    return Guarded([&] {
        if (!clientId || !*clientId || !clientSecret || !token || !*token || !callback)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "a client id, a client secret, a token and a callback are needed");
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return UnknownReference();
        bool started = connection->Start(
            [connection, callback, client = Text(clientId), secret = Text(clientSecret), revoked = Text(token)] {
                Outcome outcome = connection->Client().RevokeToken(client, secret, revoked, connection->Cancelled());
                callback(outcome.status, outcome.data.c_str(), connection->Context());
            });
        return started ? int(ZAM_STATUS_OK) : UnknownReference();
    });
}

__attribute__((visibility("default"))) int ZAM_fetchAccounts(ZAMRef ref, const char* clientId, char** data)
{
    return Guarded([&] {
        if (!clientId || !*clientId || !data)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "a client id is needed");
        *data = nullptr;
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return UnknownReference();
        // Unlike the token requests, this runs on the calling thread and may renew the client's
        // token before asking.
        Outcome outcome = connection->Client().FetchAccounts(clientId, connection->Cancelled());
        if (outcome.status != ZAM_STATUS_OK)
            return Fail(outcome.status, outcome.reason);
        // An empty body leaves data null with status OK; otherwise the caller gets a strdup copy
        // to hand back through ZAM_releaseData.
        if (!outcome.data.empty()) {
            *data = ::strdup(outcome.data.c_str());
            if (!*data)
                return Fail(ZAM_STATUS_SERVER, "out of memory for the accounts text");
        }
        return int(ZAM_STATUS_OK);
    });
}

__attribute__((visibility("default"))) int ZAM_releaseData(ZAMRef, int, char** data)
{
    if (!data)
        return ZAM_STATUS_INVALID_ARGUMENT;
    // free matches the strdup of ZAM_fetchAccounts; the reference and kind are not consulted, and
    // a null *data is allowed.
    std::free(*data);
    *data = nullptr;
    return ZAM_STATUS_OK;
}

__attribute__((visibility("default"))) int ZAM_setProxyCredentials(const char* user, const char* password)
{
    return Guarded([&] {
        if (!user || !password)
            return Fail(ZAM_STATUS_INVALID_ARGUMENT, "a user and a password are needed");
        // Stored process-wide, so these apply to every later exchange of every connection.
        SetProxyCredentials(user, password);
        return int(ZAM_STATUS_OK);
    });
}

__attribute__((visibility("default"))) const char* ZAM_getLastError(void)
{
    return LastError();
}

}
