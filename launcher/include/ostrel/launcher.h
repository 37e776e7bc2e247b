/*
 * ostrel-launcher: the C interface host applications use to reach the
 * per-user Ostrel agent. The first call starts the agent when it is not
 * running; calls may come from any thread.
 *
 * Ownership: every string the library stores into a structure or returns is
 * allocated by the library and belongs to the caller, who releases it with
 * the function named for it (FreeStatusData, FreeUpdateExtensionsData,
 * FreeEventData, FreeBuffer). Strings passed in are only read during the call.
 * All strings are NUL-terminated UTF-8.
 *
 * No function reports failure by crashing or by an exception: each says so in
 * its result (see each function).
 *
 * Leaving: a process may leave in any way (return from main, exit() from any
 * thread, also from inside an event callback) with or without Terminate and
 * Terminate2, while events are polled or calls are in flight. At exit the
 * library ends its connections and waits briefly (at most about two seconds)
 * for its polling threads; no callback is made once the process exits. Once
 * loaded, the library stays loaded: dlclose leaves it mapped, since its
 * threads may still run.
 *
 * The library's own log: failures it handles itself are written as lines in
 * the agent's log format ("YYYY-MM-DD hh:mm:ss : LEVEL text", level INFO and
 * above) to file descriptor 2, the process's standard error, never to
 * standard output. A host that wants them elsewhere points descriptor 2 there
 * (dup2 of a file or pipe onto 2); a host that wants silence points it at
 * /dev/null. There is no call to change the library's log.
 *
 * Processes made by fork(): each process has a session of its own. A child
 * gets a new session id at its first call and opens its own connections; it
 * never uses its parent's (which stay open, untouched, in the child), and the
 * parent's polling threads do not exist in it: a child that wants events calls
 * RegisterForEvents itself.
 */
#ifndef OSTREL_LAUNCHER_H
#define OSTREL_LAUNCHER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of a structured call. */
typedef struct StatusData {
    int32_t status;  /* the agent's "status" */
    char* message;   /* the agent's "message", or NULL; free with FreeStatusData */
    int32_t failed;  /* 1 when the call did not complete */
} StatusData;

/* The outcome of CheckForUpdates. */
typedef struct UpdateExtensionsData {
    char* etag;      /* the ETag to keep for the next check, or NULL */
    int32_t status;  /* the agent's "status"; 1 when the call did not complete */
    char* message;   /* or NULL; free both strings with FreeUpdateExtensionsData */
} UpdateExtensionsData;

/* An event between extensions. */
typedef struct EventData {
    char* type;        /* event type */
    int32_t scope;     /* always 0 */
    char* appid;       /* the sending application */
    char* extensionid; /* optional (NULL = absent) */
    char* data;        /* payload text, optional */
    int32_t status;    /* callbacks only: "status" of the response that delivered the event */
    char* message;     /* callbacks only: that response's "message", or NULL */
} EventData;

typedef void (*EventCallback)(void* context, EventData* event);
typedef void (*InvokeCallback)(const char* serviceId, const char* asyncToken, const char* response);

/* Compares the update manifest's ETag with `etag` and updates what is newer.
 * Returns 1 when the call completed, 0 otherwise (out->status is then 1). */
int CheckForUpdates(const char* serviceId, const char* updateUrl, const char* etag, UpdateExtensionsData* out);

/* Sends an event to every session registered with the agent.
 * Returns 1 when the call completed, 0 otherwise (status->failed is then 1). */
int DispatchEvent(const char* serviceId, const EventData* event, StatusData* status);

/* Starts a thread that polls the agent for this process's events and calls
 * `callback` for each (on that thread; the callback owns the event's strings
 * and releases them with FreeEventData). Returns 1 when the thread started,
 * 0 otherwise (status->failed is then 1). */
int RegisterForEvents(const char* serviceId, EventCallback callback, void* context, StatusData* status);

/* Identity-service calls; failed = 1 when the call did not complete.
 *
 * ZAMConnect: `productCycleInfo` true connects for a released product (the
 * agent logs "using GM release" and the identity library uses its plain
 * configuration keys); false connects for a prerelease product (the
 * "prerelease." keys). On the wire true is "productcycleinfo" 0, false is 1.
 * On success status is 0 and message the reference text to pass back as
 * `reference`; on failure status is 1 and message says why (for the
 * project's library: which configuration file, which key). */
StatusData ZAMConnect(const char* serviceId, bool productCycleInfo);
StatusData ZAMDisconnect(const char* serviceId, const char* reference);
StatusData ZAMFetchAccessToken(const char* serviceId, const char* reference, const char* clientId,
    const char* clientSecret, const char* userAccountGuid, const char* serviceAccountGuid, const char* scope);
/* ZAMFetchAccounts: on status 0 message is the account text; otherwise it
 * says why there is none. */
StatusData ZAMFetchAccounts(const char* serviceId, const char* reference, const char* clientId);
StatusData ZAMSetProxyCredentials(const char* serviceId, const char* proxyUserName, const char* proxyPassword);

/* A generic call on the service pipe. Returns the response (free with
 * FreeBuffer), or NULL on failure. */
char* Invoke(const char* serviceId, const char* function, const char* request);

/* The same, answered later on a thread of the library: `callback` receives the
 * service id, the token returned here and the response (or a generic error
 * document), valid during the callback only. Returns the token (free with
 * FreeBuffer), or NULL when the call could not be started. */
char* InvokeAsync(InvokeCallback callback, const char* serviceId, const char* function, const char* request);

/* Closes the service-pipe connections of Invoke and InvokeAsync. */
void Terminate(void);
/* Stops event polling and closes the agent connections; structured calls fail
 * from then on for the rest of the process. */
void Terminate2(void);

/* Release functions. FreeEventData and FreeStatusData reset what they free to
 * NULL and return their argument. */
EventData* FreeEventData(EventData* event);
StatusData* FreeStatusData(StatusData* status);
void FreeUpdateExtensionsData(UpdateExtensionsData* data);
void FreeBuffer(char* buffer);

#ifdef __cplusplus
}
#endif

#endif
