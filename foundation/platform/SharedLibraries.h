#pragma once
// Shared libraries opened at run time, by file name, their symbols looked up
// by name.

#include <string>

namespace kqfoundation::platform {

// The library's handle, or null with the loader's reason in `error`. Its
// symbols are bound at once and kept to itself.
void* OpenSharedLibrary(const char* name, std::string& error);
// The symbol's address, or null when the library has none of that name.
void* FindSharedSymbol(void* library, const char* name);
// True when the process has the library loaded already (linked, or opened
// by another part of it); opens nothing.
bool IsSharedLibraryLoaded(const char* name);
// Gives up one opening; the library leaves the process with its last one.
void CloseSharedLibrary(void* library);

}
