#pragma once
// The identity library's C interface: what the agent loads at run time
// (dlopen, then the seven symbols every identity library has, and the two
// optional ones below) and what libostrel-zam.so exports.
//
// A reference is a small positive number in a pointer-sized value (the agent
// writes it as a signed 32-bit decimal text); null means no reference.
// Token results arrive later through the callback, on a thread of the
// library, with the context given to ZAM_createRef. Texts are UTF-8.

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZAMRef;

// `data` is valid only during the call.
typedef void (*FetchAccessTokenCallbackFn)(int status, const char* data, void* context);
typedef void (*RevokeDeviceTokenCallbackFn)(int status, const char* data, void* context);

ZAMRef ZAM_createRef(void* context, int gmRelease);
int ZAM_releaseRef(ZAMRef* ref);
int ZAM_fetchAccessToken(ZAMRef ref, const char* clientId, const char* clientSecret, const char* userAccountGuid,
    const char* serviceAccountGuid, const char* scope, FetchAccessTokenCallbackFn callback);
int ZAM_revokeDeviceToken(ZAMRef ref, const char* userAccountGuid, const char* clientId, const char* clientSecret,
    RevokeDeviceTokenCallbackFn callback);
int ZAM_fetchAccounts(ZAMRef ref, const char* clientId, char** data);
int ZAM_releaseData(ZAMRef ref, int kind, char** data);
int ZAM_setProxyCredentials(const char* user, const char* password);

// Two more of libostrel-zam, which the agent uses when a library has them.
//
// Revokes `token`, one the server issued to the client, whether or not this
// connection holds it (RFC 7009); the outcome comes through the callback like
// a device-token revocation's. The status says whether the request was taken.
int ZAM_revokeToken(ZAMRef ref, const char* clientId, const char* clientSecret, const char* token,
    RevokeDeviceTokenCallbackFn callback);
// Why the last call of the calling thread failed (no reference from
// ZAM_createRef, a non-zero status), in words naming what to mend; "" when it
// did not. Valid until the thread's next call into the library.
const char* ZAM_getLastError(void);

// Status numbers of libostrel-zam (returned, and given to callbacks).
enum {
    ZAM_STATUS_OK = 0,
    ZAM_STATUS_INVALID_ARGUMENT = 1,
    ZAM_STATUS_UNKNOWN_REFERENCE = 2,
    ZAM_STATUS_NOT_CONFIGURED = 3,  // no readable configuration or endpoint
    ZAM_STATUS_NO_TOKEN = 4,        // accounts asked for a client without a token
    ZAM_STATUS_NETWORK = 10,        // the server could not be reached, or took too long
    ZAM_STATUS_REJECTED = 11,       // the server refused the client or grant (400/401)
    ZAM_STATUS_SERVER = 12,         // any other answer, or one that cannot be read
    ZAM_STATUS_CANCELLED = 13       // the reference was released while the request ran
};

#ifdef __cplusplus
}
#endif
