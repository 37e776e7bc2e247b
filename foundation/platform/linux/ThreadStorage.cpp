#include "../ThreadStorage.h"

#include <pthread.h>

#include <cstdlib>

namespace kqfoundation::platform {

namespace {
pthread_key_t g_key;
}

void ThreadStorageInit(ThreadStorageDestructor destructor)
{
    // Created once under the runtime's guard for statics, which also orders
    // the key's creation before every later use on any thread.
    static const bool s_created = [destructor] {
        if (pthread_key_create(&g_key, destructor) != 0)
            std::abort(); // No key means no pools and no thread objects: nothing can run.
        return true;
    }();
    (void)s_created;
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
