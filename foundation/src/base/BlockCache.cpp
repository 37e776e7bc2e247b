#include "BlockCache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "../../platform/Memory.h"
#include "../../platform/Processes.h"
#include "../../platform/ThreadEnd.h"

namespace kqfoundation::base::blocks {

namespace {

// Class k serves requests of up to 16k - 8 bytes, and every block of it has
// room for that many: a request of n bytes is served from class
// (n + 8 + 15) / 16, and a block that comes from the C library is asked for
// with the full room of its class. A block is kept in the class of the size
// it was had for, which its owner tells when freeing it.
constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = (kLargestBlock + 8) / kGranule + 1;
static_assert(kGranule * (kClasses - 1) - 8 == kLargestBlock);

std::size_t RequestClass(std::size_t size)
{
    return (size + 8 + kGranule - 1) / kGranule;
}

std::size_t ClassRoom(std::size_t index)
{
    return index * kGranule - 8;
}

enum class State : unsigned char { kUnused, kActive, kEnded };

// The blocks of one class, most recently kept last. The pointers live in an
// array of their own rather than in the blocks, so that taking a block does
// not wait for a load from memory that has long left the cache.
struct Shelf {
    void** blocks;
    unsigned count;
    unsigned capacity;
};

constexpr unsigned kFirstShelfCapacity = 64;

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects and values are destroyed; AtThreadEnd empties it.
struct Shelves {
    Shelf shelves[kClasses];
    std::size_t bytes;
    State state;
    // Every active thread's shelves are listed, so that a process made by
    // fork() can give back what the threads it did not inherit held.
    Shelves* next;
    Shelves* previous;
};

constinit thread_local Shelves t_shelves {};

std::atomic<std::size_t> g_returnedAtThreadEnd { 0 };

// Guards the list of active threads' shelves (not the shelves: each thread
// alone touches its own).
constinit std::mutex g_listLock;
constinit Shelves* g_first = nullptr;

void Link(Shelves& shelves)
{
    shelves.previous = nullptr;
    shelves.next = g_first;
    if (g_first)
        g_first->previous = &shelves;
    g_first = &shelves;
}

void Unlink(Shelves& shelves)
{
    if (shelves.previous)
        shelves.previous->next = shelves.next;
    else if (g_first == &shelves)
        g_first = shelves.next;
    if (shelves.next)
        shelves.next->previous = shelves.previous;
    shelves.next = shelves.previous = nullptr;
}

std::size_t ReturnAll(Shelves& all)
{
    std::size_t returned = 0;
    for (Shelf& shelf : all.shelves) {
        for (unsigned index = 0; index < shelf.count; ++index)
            std::free(shelf.blocks[index]);
        returned += shelf.count;
        std::free(shelf.blocks);
        shelf = Shelf {};
    }
    all.bytes = 0;
    return returned;
}

void LockList()
{
    g_listLock.lock();
}

void UnlockList()
{
    g_listLock.unlock();
}

// In a child made by fork(): only the forking thread came along. The
// others' shelves are still in its memory, unreachable by anyone.
void ReturnOtherThreadsBlocks()
{
    for (Shelves* shelves = g_first; shelves;) {
        Shelves* next = shelves->next;
        if (shelves != &t_shelves) {
            g_returnedAtThreadEnd.fetch_add(ReturnAll(*shelves), std::memory_order_relaxed);
            Unlink(*shelves);
        }
        shelves = next;
    }
    g_listLock.unlock();
}

// Room for one more block on a full shelf; false when it may hold no more
// or the room cannot be had.
bool Widen(Shelf& shelf)
{
    if (shelf.capacity >= kMaxPerClass)
        return false;
    unsigned capacity = shelf.capacity ? 2 * shelf.capacity : kFirstShelfCapacity;
    void* blocks = std::realloc(shelf.blocks, capacity * sizeof(void*));
    if (!blocks)
        return false;
    shelf.blocks = static_cast<void**>(blocks);
    shelf.capacity = capacity;
    return true;
}

// At the thread's end, after its thread_local objects and possibly before
// other per-thread values (whose destructors may free objects still).
void AtThreadEnd()
{
    // Blocks freed from here on go straight back to the C library.
    t_shelves.state = State::kEnded;
    {
        std::lock_guard guard(g_listLock);
        Unlink(t_shelves);
    }
    g_returnedAtThreadEnd.fetch_add(ReturnAll(t_shelves), std::memory_order_relaxed);
}

void Start()
{
    // Armed on the first use, even when that comes from another per-thread
    // value's destructor: the thread then runs those destructors once more.
    platform::CallAtThreadEnd(AtThreadEnd);
    static const bool s_forkHandled = [] {
        platform::RunAroundFork(LockList, UnlockList, ReturnOtherThreadsBlocks);
        return true;
    }();
    (void)s_forkHandled;
    {
        std::lock_guard guard(g_listLock);
        Link(t_shelves);
    }
    t_shelves.state = State::kActive;
}

}

void* Take(std::size_t size)
{
    std::size_t index = RequestClass(size);
    if (index >= kClasses)
        return nullptr;
    Shelves& all = t_shelves;
    Shelf& shelf = all.shelves[index];
    if (shelf.count == 0)
        return nullptr;
    void* block = shelf.blocks[--shelf.count];
    all.bytes -= index * kGranule;
    platform::MarkReused(block, size);
    return block;
}

std::size_t AllocationSize(std::size_t size)
{
    std::size_t index = RequestClass(size);
    return index < kClasses ? ClassRoom(index) : size;
}

bool Keep(void* block, std::size_t size)
{
    Shelves& all = t_shelves;
    if (all.state != State::kActive) {
        if (all.state == State::kEnded)
            return false;
        Start();
    }
    std::size_t index = RequestClass(size);
    if (index >= kClasses || all.bytes + index * kGranule > kMaxBytes)
        return false;
    Shelf& shelf = all.shelves[index];
    if (shelf.count == shelf.capacity && !Widen(shelf))
        return false;
    shelf.blocks[shelf.count++] = block;
    all.bytes += index * kGranule;
    platform::MarkKept(block, ClassRoom(index));
    return true;
}

std::size_t HeldBlocks()
{
    std::size_t held = 0;
    for (const Shelf& shelf : t_shelves.shelves)
        held += shelf.count;
    return held;
}

std::size_t HeldBlocksFor(std::size_t size)
{
    std::size_t index = RequestClass(size);
    return index < kClasses ? t_shelves.shelves[index].count : 0;
}

std::size_t ReturnedAtThreadEnd()
{
    return g_returnedAtThreadEnd.load(std::memory_order_relaxed);
}

}
