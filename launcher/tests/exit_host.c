/*
 * A host application that leaves in one of the ways real programs leave,
 * while the library's threads are busy. The tests run it as a child and
 * expect exit status 0, promptly, with no sanitizer report.
 *
 *   ostrel_exit_host CASE [LIBRARY]
 *
 * Built twice: linked against the library, and (LOAD_AT_RUN_TIME) loading
 * it with dlopen from LIBRARY, as ctypes and plug-in hosts do.
 *
 * Exit status: 0 when the case went as planned; 2 for a bad case; 3 when an
 * event did not arrive; 4 when a call failed; 5 for a forked child that missed
 * events; 6 when the library could not be loaded.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef LOAD_AT_RUN_TIME
#include <dlfcn.h>
#endif

#include <ostrel/launcher.h>

/* The functions used, resolved one way or the other. */
static struct {
    int (*RegisterForEvents)(const char*, EventCallback, void*, StatusData*);
    int (*DispatchEvent)(const char*, const EventData*, StatusData*);
    char* (*InvokeAsync)(InvokeCallback, const char*, const char*, const char*);
    void (*Terminate)(void);
    void (*Terminate2)(void);
    EventData* (*FreeEventData)(EventData*);
    StatusData* (*FreeStatusData)(StatusData*);
    void (*FreeBuffer)(char*);
} api;
#ifdef LOAD_AT_RUN_TIME
static void* g_library;
#endif

static int LoadApi(const char* path)
{
#ifdef LOAD_AT_RUN_TIME
    if (!path || !(g_library = dlopen(path, RTLD_NOW | RTLD_LOCAL)))
        return 0;
#define RESOLVE(name) *(void**)&api.name = dlsym(g_library, #name)
#else
    (void)path;
#define RESOLVE(name) api.name = name
#endif
    RESOLVE(RegisterForEvents);
    RESOLVE(DispatchEvent);
    RESOLVE(InvokeAsync);
    RESOLVE(Terminate);
    RESOLVE(Terminate2);
    RESOLVE(FreeEventData);
    RESOLVE(FreeStatusData);
    RESOLVE(FreeBuffer);
#undef RESOLVE
    return api.RegisterForEvents && api.DispatchEvent && api.InvokeAsync && api.Terminate && api.Terminate2
        && api.FreeEventData && api.FreeStatusData && api.FreeBuffer;
}

/* What a poller has seen: every "exit.tag" event's data, in order. */
typedef struct Inbox {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    char seen[64][32];
    int count;
    int exitOnTag; /* exit(0) from the callback when this inbox sees `want` */
    int holdOnTag; /* keep the callback (and its event) until `released` */
    int released;
    const char* want;
} Inbox;

#define INBOX_INIT { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, { { 0 } }, 0, 0, 0, 0, NULL }

static void OnEvent(void* context, EventData* event)
{
    Inbox* inbox = context;
    if (inbox->exitOnTag && event->data && strcmp(event->data, inbox->want) == 0) {
        api.FreeEventData(event);
        exit(0);
    }
    pthread_mutex_lock(&inbox->lock);
    if (event->data && inbox->count < 64) {
        snprintf(inbox->seen[inbox->count], sizeof inbox->seen[0], "%s", event->data);
        ++inbox->count;
    }
    pthread_cond_broadcast(&inbox->changed);
    if (inbox->holdOnTag && event->data && strcmp(event->data, inbox->want) == 0) {
        while (!inbox->released)
            pthread_cond_wait(&inbox->changed, &inbox->lock);
    }
    pthread_mutex_unlock(&inbox->lock);
    api.FreeEventData(event);
}

static int Has(Inbox* inbox, const char* data)
{
    for (int i = 0; i < inbox->count; ++i) {
        if (strcmp(inbox->seen[i], data) == 0)
            return 1;
    }
    return 0;
}

static int Send(const char* data)
{
    EventData event = { "exit.tag", 0, "app.exit", NULL, (char*)data, 0, NULL };
    StatusData status = { 0, NULL, 0 };
    int sent = api.DispatchEvent("svc.exit", &event, &status) && !status.failed;
    api.FreeStatusData(&status);
    return sent;
}

/* Sends `data` until `inbox` has it (its queue exists only after the first
 * poll); 1 when it arrived within 30 seconds. */
static int SendUntilSeen(Inbox* inbox, const char* data)
{
    for (int round = 0; round < 150; ++round) {
        if (!Send(data))
            return 0;
        struct timespec step;
        clock_gettime(CLOCK_REALTIME, &step);
        step.tv_nsec += 200 * 1000 * 1000;
        if (step.tv_nsec >= 1000000000) {
            step.tv_sec += 1;
            step.tv_nsec -= 1000000000;
        }
        pthread_mutex_lock(&inbox->lock);
        if (!Has(inbox, data))
            pthread_cond_timedwait(&inbox->changed, &inbox->lock, &step);
        int seen = Has(inbox, data);
        pthread_mutex_unlock(&inbox->lock);
        if (seen)
            return 1;
    }
    return 0;
}

/* Waits up to 30 seconds until `inbox` has `data`. */
static int WaitFor(Inbox* inbox, const char* data)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 30;
    pthread_mutex_lock(&inbox->lock);
    while (!Has(inbox, data) && pthread_cond_timedwait(&inbox->changed, &inbox->lock, &deadline) == 0) {
    }
    int seen = Has(inbox, data);
    pthread_mutex_unlock(&inbox->lock);
    return seen;
}

static int Register(Inbox* inbox)
{
    StatusData status = { 0, NULL, 0 };
    return api.RegisterForEvents("svc.exit", OnEvent, inbox, &status);
}

static void* ExitFromThread(void* unused)
{
    (void)unused;
    exit(0);
}

static void* FirstCall(void* unused)
{
    (void)unused;
    Send("first");
    return NULL;
}

static void OnInvoked(const char* serviceId, const char* token, const char* response)
{
    (void)serviceId;
    (void)token;
    (void)response;
}

/* Parent and forked child each register; each must see every event the
 * parent sends afterwards. */
static int ForkedChildHasItsOwnSession(Inbox* parentInbox)
{
    enum { kEvents = 20 };
    int ready[2];
    if (pipe(ready) != 0)
        return 4;
    pid_t child = fork();
    if (child < 0)
        return 4;
    if (child == 0) {
        close(ready[0]);
        static Inbox childInbox = INBOX_INIT;
        if (!Register(&childInbox) || !SendUntilSeen(&childInbox, "child-ready"))
            _exit(3);
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        for (int i = 0; i < kEvents; ++i) {
            char data[16];
            snprintf(data, sizeof data, "n%d", i);
            if (!WaitFor(&childInbox, data))
                _exit(5);
        }
        exit(0);
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return 5;
    for (int i = 0; i < kEvents; ++i) {
        char data[16];
        snprintf(data, sizeof data, "n%d", i);
        if (!Send(data))
            return 4;
    }
    for (int i = 0; i < kEvents; ++i) {
        char data[16];
        snprintf(data, sizeof data, "n%d", i);
        if (!WaitFor(parentInbox, data))
            return 5;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 5;
    return WEXITSTATUS(status);
}

/* The host forks while its polling thread is inside the callback with an
 * event: the child has no such thread, and must still get a session of its
 * own and leave cleanly (with nothing lost to the leak checker). */
static int ForkWhileDelivering(Inbox* parentInbox)
{
    /* Seen means held: the callback records "hold" and waits, under the lock. */
    if (!SendUntilSeen(parentInbox, "hold"))
        return 3;
    pid_t child = fork();
    if (child < 0)
        return 4;
    if (child == 0) {
        static Inbox childInbox = INBOX_INIT;
        if (!Register(&childInbox) || !SendUntilSeen(&childInbox, "child-ready"))
            _exit(3);
        exit(0);
    }
    pthread_mutex_lock(&parentInbox->lock);
    parentInbox->released = 1;
    pthread_cond_broadcast(&parentInbox->changed);
    pthread_mutex_unlock(&parentInbox->lock);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 5;
    return WEXITSTATUS(status);
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* which = argv[1];
    if (!LoadApi(argc > 2 ? argv[2] : NULL))
        return 6;
    static Inbox inbox = INBOX_INIT;

    if (strcmp(which, "first-call-then-return") == 0) {
        /* The agent never answers here: the call is still starting it. */
        pthread_t caller;
        pthread_create(&caller, NULL, FirstCall, NULL);
        pthread_detach(caller);
        usleep(300 * 1000);
        return 0;
    }
    if (strcmp(which, "invoke-async-then-return") == 0) {
        char* token = api.InvokeAsync(OnInvoked, "svc.exit", "echo", "<request/>");
        if (!token)
            return 4;
        api.FreeBuffer(token);
        usleep(100 * 1000);
        return 0;
    }
    if (strcmp(which, "exit-in-callback") == 0) {
        inbox.exitOnTag = 1;
        inbox.want = "bye";
        if (!Register(&inbox))
            return 4;
        /* Once the callback's exit() has begun, a send in flight may fail:
         * the library ends its connections. That is no reason to leave. */
        for (int round = 0; round < 150; ++round) {
            Send("bye");
            usleep(200 * 1000);
        }
        return 3;
    }

    if (strcmp(which, "fork-during-delivery") == 0) {
        inbox.holdOnTag = 1;
        inbox.want = "hold";
        if (!Register(&inbox))
            return 4;
        return ForkWhileDelivering(&inbox);
    }

    if (!Register(&inbox) || !SendUntilSeen(&inbox, "hello"))
        return 3;

    if (strcmp(which, "return") == 0)
        return 0;
    if (strcmp(which, "two-pollers-then-return") == 0) {
        /* Both poll the one session of this process, so they split its
         * events: the second is simply left waiting in the agent. */
        static Inbox second = INBOX_INIT;
        if (!Register(&second))
            return 4;
        usleep(300 * 1000);
        return 0;
    }
    if (strcmp(which, "exit-from-other-thread") == 0) {
        pthread_t exiter;
        pthread_create(&exiter, NULL, ExitFromThread, NULL);
        pthread_join(exiter, NULL); /* Never returns: the process ends first. */
        return 4;
    }
    if (strcmp(which, "terminate-then-return") == 0) {
        api.Terminate();
        api.Terminate2();
        return 0;
    }
    if (strcmp(which, "polling-and-invoke-async-then-return") == 0) {
        char* token = api.InvokeAsync(OnInvoked, "svc.exit", "echo", "<request/>");
        if (!token)
            return 4;
        api.FreeBuffer(token);
        return 0;
    }
    if (strcmp(which, "dlclose-then-return") == 0) {
#ifdef LOAD_AT_RUN_TIME
        if (dlclose(g_library) != 0)
            return 4;
        usleep(200 * 1000); /* The polling thread keeps running meanwhile. */
        return 0;
#else
        return 2;
#endif
    }
    if (strcmp(which, "fork") == 0)
        return ForkedChildHasItsOwnSession(&inbox);
    return 2;
}
