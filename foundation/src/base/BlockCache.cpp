#include "BlockCache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "../../platform/Memory.h"
#include "../../platform/ThreadEnd.h"

namespace kqfoundation::base::blocks {

namespace {

// Class k holds blocks with at least 16k - 8 usable bytes: the usable size
// of the C library's chunks comes in steps of 16 from 24 up, and a request
// of n bytes is served from class (n + 8 + 15) / 16, a freed block of u
// usable bytes kept in class (u + 8) / 16, so any block of a class fits any
// request of it whatever the allocator rounds to.
constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = (kLargestBlock + 8) / kGranule + 1;
static_assert(kGranule * (kClasses - 1) - 8 == kLargestBlock);

std::size_t RequestClass(std::size_t size)
{
    return (size + 8 + kGranule - 1) / kGranule;
}

std::size_t BlockClass(std::size_t usable)
{
    return (usable + 8) / kGranule;
}

struct Link {
    Link* next;
};

enum class State : unsigned char { kUnused, kActive, kEnded };

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects and values are destroyed; AtThreadEnd empties it.
struct Shelves {
    Link* heads[kClasses];
    unsigned counts[kClasses];
    std::size_t bytes;
    State state;
};

constinit thread_local Shelves t_shelves {};

std::atomic<std::size_t> g_returnedAtThreadEnd { 0 };

void ReturnAll()
{
    std::size_t returned = 0;
    for (std::size_t index = 0; index < kClasses; ++index) {
        for (Link* link = t_shelves.heads[index]; link;) {
            Link* next = link->next;
            std::free(link);
            link = next;
            ++returned;
        }
        t_shelves.heads[index] = nullptr;
        t_shelves.counts[index] = 0;
    }
    t_shelves.bytes = 0;
    g_returnedAtThreadEnd.fetch_add(returned, std::memory_order_relaxed);
}

// At the thread's end, after its thread_local objects and possibly before
// other per-thread values (whose destructors may free objects still).
void AtThreadEnd()
{
    // Blocks freed from here on go straight back to the C library.
    t_shelves.state = State::kEnded;
    ReturnAll();
}

void Start()
{
    // Armed on the first use, even when that comes from another per-thread
    // value's destructor: the thread then runs those destructors once more.
    platform::CallAtThreadEnd(AtThreadEnd);
    t_shelves.state = State::kActive;
}

}

void* Take(std::size_t size)
{
    std::size_t index = RequestClass(size);
    if (index >= kClasses)
        return nullptr;
    Shelves& shelves = t_shelves;
    Link* link = shelves.heads[index];
    if (!link)
        return nullptr;
    shelves.heads[index] = link->next;
    --shelves.counts[index];
    shelves.bytes -= index * kGranule;
    platform::MarkReused(link, size);
    return link;
}

std::size_t AllocationSize(std::size_t size)
{
    std::size_t index = RequestClass(size);
    return index < kClasses ? index * kGranule - 8 : size;
}

bool Keep(void* block)
{
    Shelves& shelves = t_shelves;
    if (shelves.state != State::kActive) {
        if (shelves.state == State::kEnded)
            return false;
        Start();
    }
    std::size_t usable = platform::UsableSize(block);
    std::size_t index = BlockClass(usable);
    if (index >= kClasses || shelves.counts[index] >= kMaxPerClass || shelves.bytes + index * kGranule > kMaxBytes)
        return false;
    auto* link = static_cast<Link*>(block);
    link->next = shelves.heads[index];
    shelves.heads[index] = link;
    ++shelves.counts[index];
    shelves.bytes += index * kGranule;
    platform::MarkKept(static_cast<char*>(block) + sizeof(Link), usable - sizeof(Link));
    return true;
}

std::size_t HeldBlocks()
{
    std::size_t held = 0;
    for (unsigned count : t_shelves.counts)
        held += count;
    return held;
}

std::size_t HeldBlocksFor(std::size_t size)
{
    std::size_t index = RequestClass(size);
    return index < kClasses ? t_shelves.counts[index] : 0;
}

std::size_t ReturnedAtThreadEnd()
{
    return g_returnedAtThreadEnd.load(std::memory_order_relaxed);
}

}
