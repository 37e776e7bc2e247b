#include "../ThreadEnd.h"

#include <pthread.h>

#include <cstdlib>

namespace kqfoundation::platform {

namespace {

pthread_key_t g_key;

void AtEnd(void* value)
{
    reinterpret_cast<ThreadEndCall>(value)();
}

}

void CallAtThreadEnd(ThreadEndCall call)
{
    static const bool s_created = [] {
        if (pthread_key_create(&g_key, AtEnd) != 0)
            std::abort(); // Out of keys at start-up: nothing else would work either.
        return true;
    }();
    (void)s_created;
    pthread_setspecific(g_key, reinterpret_cast<void*>(call));
}

}
