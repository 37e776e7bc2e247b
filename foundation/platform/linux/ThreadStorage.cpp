#include "../ThreadStorage.h"

#include <pthread.h>

#include <cstdlib>

namespace kqfoundation::platform {

namespace {
pthread_key_t g_key;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
ThreadStorageDestructor g_destructor;

void CreateKey()
{
    if (pthread_key_create(&g_key, g_destructor) != 0)
        std::abort(); // No key means no pools and no thread objects: nothing can run.
}
}

void ThreadStorageInit(ThreadStorageDestructor destructor)
{
    g_destructor = destructor;
    pthread_once(&g_once, CreateKey);
}

void* ThreadStorageGet()
{
    return pthread_getspecific(g_key);
}

void ThreadStorageSet(void* value)
{
    pthread_setspecific(g_key, value);
}

}
