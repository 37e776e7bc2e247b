/*
 * A host application in plain C: it registers for events, sends one, and
 * prints the events it receives until its own comes back (or a time limit).
 * Then it calls the service pipe: Invoke asks for the agent's version, and
 * InvokeAsync has the message echoed to a callback.
 *
 *   ostrel_host_example <application id> <message> [seconds]
 *
 * Exit status: 0 when the event came back and both calls were answered,
 * 1 otherwise.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <ostrel/launcher.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_arrived = PTHREAD_COND_INITIALIZER;
static int g_ownEventSeen = 0;
static const char* g_message;
static char* g_echo; /* what InvokeAsync's callback received */

static void OnEvent(void* context, EventData* event)
{
    const char* appId = context;
    printf("%s received: type=%s appid=%s data=%s\n", appId, event->type ? event->type : "-",
        event->appid ? event->appid : "-", event->data ? event->data : "-");
    fflush(stdout);
    pthread_mutex_lock(&g_lock);
    if (event->data && strcmp(event->data, g_message) == 0) {
        g_ownEventSeen = 1;
        pthread_cond_broadcast(&g_arrived);
    }
    pthread_mutex_unlock(&g_lock);
    FreeEventData(event);
}

/* Runs on a thread of the library; the strings are valid during the call only. */
static void OnInvoked(const char* serviceId, const char* asyncToken, const char* response)
{
    printf("%s echo %s: %s\n", serviceId, asyncToken, response);
    fflush(stdout);
    pthread_mutex_lock(&g_lock);
    g_echo = strdup(response);
    pthread_cond_broadcast(&g_arrived);
    pthread_mutex_unlock(&g_lock);
}

/* Invoke and InvokeAsync: 1 when both were answered before the deadline. */
static int CallServicePipe(const char* appId, const struct timespec* deadline)
{
    char* version = Invoke(appId, "version", "");
    if (!version) {
        fprintf(stderr, "invoke failed\n");
        return 0;
    }
    printf("%s version: %s\n", appId, version);
    FreeBuffer(version);

    char* token = InvokeAsync(OnInvoked, appId, "echo", g_message);
    if (!token) {
        fprintf(stderr, "asynchronous invoke failed\n");
        return 0;
    }
    FreeBuffer(token);
    pthread_mutex_lock(&g_lock);
    while (!g_echo) {
        if (pthread_cond_timedwait(&g_arrived, &g_lock, deadline) != 0)
            break;
    }
    int echoed = g_echo && strcmp(g_echo, g_message) == 0;
    pthread_mutex_unlock(&g_lock);
    return echoed;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <application id> <message> [seconds]\n", argv[0]);
        return 2;
    }
    const char* appId = argv[1];
    g_message = argv[2];
    int seconds = argc > 3 ? atoi(argv[3]) : 30;

    StatusData status = { 0, NULL, 0 };
    if (!RegisterForEvents(appId, OnEvent, (void*)appId, &status)) {
        fprintf(stderr, "could not register for events\n");
        return 1;
    }

    /* Until the agent has our queue, events reach nobody: send until ours returns. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    pthread_mutex_lock(&g_lock);
    while (!g_ownEventSeen) {
        pthread_mutex_unlock(&g_lock);
        EventData event = { "example.greeting", 0, (char*)appId, NULL, (char*)g_message, 0, NULL };
        StatusData sent = { 0, NULL, 0 };
        if (!DispatchEvent(appId, &event, &sent)) {
            fprintf(stderr, "dispatch failed\n");
            Terminate2();
            return 1;
        }
        FreeStatusData(&sent);
        pthread_mutex_lock(&g_lock);
        struct timespec step;
        clock_gettime(CLOCK_REALTIME, &step);
        step.tv_nsec += 200 * 1000 * 1000;
        if (step.tv_nsec >= 1000000000) {
            step.tv_sec += 1;
            step.tv_nsec -= 1000000000;
        }
        if (step.tv_sec > deadline.tv_sec)
            break;
        pthread_cond_timedwait(&g_arrived, &g_lock, &step);
    }
    int seen = g_ownEventSeen;
    pthread_mutex_unlock(&g_lock);

    int answered = seen && CallServicePipe(appId, &deadline);
    Terminate();
    Terminate2();
    free(g_echo);
    return seen && answered ? 0 : 1;
}
