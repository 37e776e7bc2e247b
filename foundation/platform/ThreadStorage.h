#pragma once
// One pointer per thread with a destructor that runs when the thread ends.

namespace kqfoundation::platform {

using ThreadStorageDestructor = void (*)(void*);

// Creates the process-wide key once; later calls return at once.
void ThreadStorageInit(ThreadStorageDestructor destructor);
void* ThreadStorageGet();
void ThreadStorageSet(void* value);

}
