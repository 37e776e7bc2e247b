#pragma once
// A call when the calling thread ends: after its thread_local objects are
// destroyed, beside the destructors of the other per-thread values, and
// again when one of those arms it anew. Not for the process's first thread,
// whose end is the process's.

namespace kqfoundation::platform {

using ThreadEndCall = void (*)();

// Arms `call` for the calling thread; each process uses one call only.
void CallAtThreadEnd(ThreadEndCall call);

}
