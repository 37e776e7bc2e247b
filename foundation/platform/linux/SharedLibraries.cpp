/*
 * Wraps dlopen, dlsym and dlclose. Libraries open with all symbols resolved at once, kept out of
 * the global namespace, and a failed open leaves dlerror's text in error.
 */
#include "../SharedLibraries.h"

#include <dlfcn.h>

namespace kqfoundation::platform {

void* OpenSharedLibrary(const char* name, std::string& error)
{
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown error";
    }
    return library;
}

void* FindSharedSymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

bool IsSharedLibraryLoaded(const char* name)
{
    // RTLD_NOLOAD only probes, but a hit takes a reference that the dlclose gives back.
    void* library = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    ::dlclose(library);
    return true;
}

void CloseSharedLibrary(void* library)
{
    ::dlclose(library);
}

}
