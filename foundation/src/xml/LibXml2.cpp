#include <kqfoundation/xml/LibXml2.h>

#include <libxml/xmlversion.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <kqfoundation/base/KQException.h>

#include "../../platform/SharedLibraries.h"

namespace kqfoundation::xml {

namespace {

// The major version the headers were written for names the library.
const std::string kLibraryName = "libxml2.so." + std::to_string(LIBXML_VERSION / 10000);

struct Loaded {
    std::mutex mutex;
    void* library = nullptr; // Guarded by mutex.
    LibXml2Calls calls;      // Set while library is; read by lease holders and, once kept, by all.
    int leases = 0;          // Guarded by mutex.
    bool kept = false;       // Guarded by mutex.
    std::thread::id loader;  // Guarded by mutex: the thread that loaded it.
    std::atomic<const LibXml2Calls*> keptCalls { nullptr };
};

// Never destroyed: the calls stay usable while the process exits.
Loaded& State()
{
    static Loaded* s_loaded = new Loaded;
    return *s_loaded;
}

[[noreturn]] void ThrowUnavailable(const std::string& reason)
{
    base::IKQException::Throw("XML support is unavailable: %s", reason.c_str());
}

// Called with the mutex held.
void LoadLocked(Loaded& state)
{
    if (state.library)
        return;
    // A library the process had before us has other users: its global state
    // is theirs too, so it is never released from here.
    if (platform::IsSharedLibraryLoaded(kLibraryName.c_str()))
        state.kept = true;
    std::string error;
    void* library = platform::OpenSharedLibrary(kLibraryName.c_str(), error);
    if (!library)
        ThrowUnavailable(error);
    LibXml2Calls calls;
    const char* missing = nullptr;
#define KQ_LIBXML2_LOOK_UP(member, symbol)                                                        \
    calls.member = reinterpret_cast<decltype(calls.member)>(platform::FindSharedSymbol(library, #symbol)); \
    if (!calls.member && !missing)                                                                \
        missing = #symbol;
    KQ_LIBXML2_CALLS(KQ_LIBXML2_LOOK_UP)
#undef KQ_LIBXML2_LOOK_UP
    calls.freeFunction = static_cast<xmlFreeFunc*>(platform::FindSharedSymbol(library, "xmlFree"));
    if (!calls.freeFunction && !missing)
        missing = "xmlFree";
    if (missing) {
        platform::CloseSharedLibrary(library);
        ThrowUnavailable(kLibraryName + " lacks " + missing);
    }
    // The thread that initialises the parser is the library's first: its
    // state is the library's own; every other thread gets a state of its own.
    calls.initParser();
    state.calls = calls;
    state.library = library;
    state.loader = std::this_thread::get_id();
}

}

const LibXml2Calls& KeptLibXml2()
{
    Loaded& state = State();
    if (const LibXml2Calls* calls = state.keptCalls.load(std::memory_order_acquire))
        return *calls;
    std::lock_guard<std::mutex> lock(state.mutex);
    LoadLocked(state);
    state.kept = true;
    state.keptCalls.store(&state.calls, std::memory_order_release);
    return state.calls;
}

LibXml2Lease::LibXml2Lease()
{
    Loaded& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LoadLocked(state);
    // Another thread's state in the library is freed only when that thread
    // ends, by the library's own code: unloading before then would leak it
    // or, without the clean-up, run code that is gone. So such a library is
    // kept; the reader used once at start runs on the loading thread.
    if (std::this_thread::get_id() != state.loader)
        state.kept = true;
    ++state.leases;
    m_calls = &state.calls;
}

LibXml2Lease::~LibXml2Lease()
{
    Loaded& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.leases > 0 || state.kept)
        return;
    // Nobody reads XML any more and nobody asked to keep the library: its
    // global state goes with it, its per-thread key among them, whose
    // destructor must not outlive the code (some builds of the library do
    // this themselves when unloaded; not all).
    state.calls.cleanupParser();
    platform::CloseSharedLibrary(state.library);
    state.library = nullptr;
    state.calls = LibXml2Calls {};
}

}
