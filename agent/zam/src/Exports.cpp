// The seven exported functions of libostrel-zam.so.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <zam/ZAMLib.h>

#include "Connections.h"

using namespace ostrel_zam;

namespace {

std::string Text(const char* text)
{
    return text ? text : "";
}

std::shared_ptr<Connection> Lookup(ZAMRef ref)
{
    return ref ? Connections::Instance().Find(reinterpret_cast<intptr_t>(ref)) : nullptr;
}

// Nothing may leave a C function: a failure becomes a status.
template<class Work> int Guarded(Work work)
{
    try {
        return work();
    } catch (...) {
        return ZAM_STATUS_INVALID_ARGUMENT;
    }
}

}

extern "C" {

__attribute__((visibility("default"))) ZAMRef ZAM_createRef(void* context, int gmRelease)
{
    try {
        std::optional<ZamConfig> config = ZamConfig::Load(gmRelease != 0);
        if (!config)
            return nullptr;
        intptr_t reference = Connections::Instance().Add(std::make_shared<Connection>(context, std::move(*config)));
        return reinterpret_cast<ZAMRef>(reference);
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) int ZAM_releaseRef(ZAMRef* ref)
{
    return Guarded([&] {
        if (!ref || !*ref)
            return int(ZAM_STATUS_INVALID_ARGUMENT);
        std::shared_ptr<Connection> connection = Connections::Instance().Remove(reinterpret_cast<intptr_t>(*ref));
        if (!connection)
            return int(ZAM_STATUS_UNKNOWN_REFERENCE);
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
        if (!clientId || !*clientId || !clientSecret || !callback)
            return int(ZAM_STATUS_INVALID_ARGUMENT);
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return int(ZAM_STATUS_UNKNOWN_REFERENCE);
        bool started = connection->Start([connection, callback, client = Text(clientId), secret = Text(clientSecret),
                                             user = Text(userAccountGuid), service = Text(serviceAccountGuid),
                                             scopes = Text(scope)] {
            Outcome outcome = connection->Client().FetchToken(client, secret, user, service, scopes, connection->Cancelled());
            callback(outcome.status, outcome.data.c_str(), connection->Context());
        });
        return int(started ? ZAM_STATUS_OK : ZAM_STATUS_UNKNOWN_REFERENCE);
    });
}

__attribute__((visibility("default"))) int ZAM_revokeDeviceToken(ZAMRef ref, const char* userAccountGuid,
    const char* clientId, const char* clientSecret, RevokeDeviceTokenCallbackFn callback)
{
    return Guarded([&] {
        if (!clientId || !*clientId || !clientSecret || !callback)
            return int(ZAM_STATUS_INVALID_ARGUMENT);
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return int(ZAM_STATUS_UNKNOWN_REFERENCE);
        bool started = connection->Start(
            [connection, callback, client = Text(clientId), secret = Text(clientSecret), user = Text(userAccountGuid)] {
                Outcome outcome = connection->Client().Revoke(client, secret, user, connection->Cancelled());
                callback(outcome.status, outcome.data.c_str(), connection->Context());
            });
        return int(started ? ZAM_STATUS_OK : ZAM_STATUS_UNKNOWN_REFERENCE);
    });
}

__attribute__((visibility("default"))) int ZAM_fetchAccounts(ZAMRef ref, const char* clientId, char** data)
{
    return Guarded([&] {
        if (!clientId || !*clientId || !data)
            return int(ZAM_STATUS_INVALID_ARGUMENT);
        *data = nullptr;
        std::shared_ptr<Connection> connection = Lookup(ref);
        if (!connection)
            return int(ZAM_STATUS_UNKNOWN_REFERENCE);
        Outcome outcome = connection->Client().FetchAccounts(clientId, connection->Cancelled());
        if (outcome.status == ZAM_STATUS_OK && !outcome.data.empty()) {
            *data = ::strdup(outcome.data.c_str());
            if (!*data)
                return int(ZAM_STATUS_SERVER);
        }
        return outcome.status;
    });
}

__attribute__((visibility("default"))) int ZAM_releaseData(ZAMRef, int, char** data)
{
    if (!data)
        return ZAM_STATUS_INVALID_ARGUMENT;
    std::free(*data);
    *data = nullptr;
    return ZAM_STATUS_OK;
}

__attribute__((visibility("default"))) int ZAM_setProxyCredentials(const char* user, const char* password)
{
    return Guarded([&] {
        if (!user || !password)
            return int(ZAM_STATUS_INVALID_ARGUMENT);
        SetProxyCredentials(user, password);
        return int(ZAM_STATUS_OK);
    });
}

}
