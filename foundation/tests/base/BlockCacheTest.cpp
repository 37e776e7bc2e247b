// The per-thread cache of freed object blocks: blocks come back with the
// right room and contents, large ones are not kept, a thread keeps no more
// than its bound, blocks freed on another thread than their own are kept and
// reused there, and an ending thread gives back what it holds.

#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../src/base/BlockCache.h"

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

// `count` strings of `length` units each, every unit set from the seed.
std::vector<Ref<IKQString>> MakeStrings(int count, int length, unsigned short seed)
{
    std::vector<Ref<IKQString>> strings;
    for (int index = 0; index < count; ++index) {
        std::vector<unsigned short> units(static_cast<std::size_t>(length));
        for (int unit = 0; unit < length; ++unit)
            units[static_cast<std::size_t>(unit)] = static_cast<unsigned short>(seed + index + unit);
        strings.push_back(AdoptRef(IKQString::Create(units.data(), units.size())));
    }
    return strings;
}

bool HoldsUnits(IKQString* string, int length, unsigned short seed, int index)
{
    if (string->Length() != length)
        return false;
    for (int unit = 0; unit < length; ++unit) {
        if (string->Get(unit) != static_cast<unsigned short>(seed + index + unit))
            return false;
    }
    return true;
}

// Strings of these lengths take blocks of both sides of the largest kept
// size: a string's block is its header plus two bytes per unit and the
// terminator.
struct SizeCase {
    int length;
    bool kept;
};

std::vector<SizeCase> SizeCases()
{
    auto lengthFor = [](std::size_t bytes) {
        return static_cast<int>((bytes - UTF16String::HeaderBytes()) / 2) - 1;
    };
    return {
        { 0, true },
        { 1, true },
        { 5, true },
        { 36, true },
        { 150, true },
        { lengthFor(base::blocks::kLargestBlock), true },
        { lengthFor(base::blocks::kLargestBlock) + 8, false },
        { 1000, false },
    };
}

// Runs `action` on a thread of its own, whose cache starts empty.
template<class Action> void OnNewThread(Action action)
{
    std::thread thread(action);
    thread.join();
}

std::size_t StringBytes(int length)
{
    return UTF16String::HeaderBytes() + (static_cast<std::size_t>(length) + 1) * 2;
}

TEST(BlockCacheTest, FreedBlocksAreKeptByClassAndComeBackWhole)
{
    for (const SizeCase& item : SizeCases()) {
        SCOPED_TRACE(item.length);
        OnNewThread([&] {
            std::size_t bytes = StringBytes(item.length);
            std::size_t before = base::blocks::HeldBlocks();
            auto first = MakeStrings(8, item.length, 'a');
            first.clear();
            // All in the class that serves their size.
            EXPECT_EQ(base::blocks::HeldBlocks() - before, item.kept ? 8u : 0u);
            EXPECT_EQ(base::blocks::HeldBlocksFor(bytes), item.kept ? 8u : 0u);
            // The next strings of that size take those blocks, and nothing
            // of the old text shows through.
            auto second = MakeStrings(8, item.length, 0x4E00);
            EXPECT_EQ(base::blocks::HeldBlocksFor(bytes), 0u);
            EXPECT_EQ(base::blocks::HeldBlocks(), before);
            for (int index = 0; index < 8; ++index)
                EXPECT_TRUE(HoldsUnits(second[static_cast<std::size_t>(index)].Get(), item.length, 0x4E00, index));
        });
    }
}

// An object with zero-filled room behind it.
class Padded : public IKQType {
public:
    static constexpr std::size_t kRoom = 200;
    static Padded* New() { return new (base::zerofill, kRoom) Padded(); }
    const unsigned char* Room() const { return reinterpret_cast<const unsigned char*>(this) + sizeof(Padded); }
};

TEST(BlockCacheTest, ZeroFilledObjectsAreZeroEvenInAReusedBlock)
{
    // Strings of the same block size leave their text in the kept blocks.
    int length = static_cast<int>((sizeof(Padded) + Padded::kRoom - UTF16String::HeaderBytes()) / 2) - 1;
    for (int round = 0; round < 3; ++round) {
        MakeStrings(16, length, 0xFFFF - 40).clear();
        std::vector<Ref<Padded>> padded;
        for (int index = 0; index < 16; ++index) {
            padded.push_back(AdoptRef(Padded::New()));
            const unsigned char* room = padded.back()->Room();
            std::size_t nonZero = 0;
            for (std::size_t offset = 0; offset < Padded::kRoom; ++offset)
                nonZero += room[offset] != 0;
            EXPECT_EQ(nonZero, 0u) << index;
        }
    }
}

// Strings and byte blocks that builders make in blocks of their own come
// back in the class of their size and serve it whole: every byte of the
// objects that take them over is written and read back (under
// AddressSanitizer, a block with less room than its class would be caught).
TEST(BlockCacheTest, BlocksThatBuildersMadeServeTheClassOfTheirSize)
{
    constexpr int kCount = 16;
    for (int length : { 300, 1000, 2000 }) {
        SCOPED_TRACE(length);
        OnNewThread([&] {
            std::size_t stringBytes = StringBytes(length / 10);
            std::size_t dataBytes = sizeof(Data) + static_cast<std::size_t>(length) / 4;
            ASSERT_LE(stringBytes, base::blocks::kLargestBlock);
            {
                std::vector<Ref<IKQString>> strings;
                std::vector<Ref<IKQData>> datas;
                for (int index = 0; index < kCount; ++index) {
                    // More than the builder holds inline, so it grows a block
                    // and the string takes that block over.
                    impl::UTF16BuilderT<8> builder;
                    builder.AppendRepeated(static_cast<unsigned short>('a' + index), static_cast<std::size_t>(length));
                    strings.push_back(AdoptRef(builder.CreateString(length / 10)));
                    impl::KQDataBuilder bytes;
                    std::memset(bytes.Prepare(static_cast<std::size_t>(length)), index, static_cast<std::size_t>(length));
                    bytes.Commit(static_cast<std::size_t>(length));
                    datas.push_back(AdoptRef(bytes.CreateData(length / 4)));
                }
            }
            EXPECT_EQ(base::blocks::HeldBlocksFor(stringBytes), static_cast<std::size_t>(kCount));
            EXPECT_EQ(base::blocks::HeldBlocksFor(dataBytes), dataBytes <= base::blocks::kLargestBlock ? static_cast<std::size_t>(kCount) : 0u);
            auto strings = MakeStrings(kCount, length / 10, 0x2000);
            EXPECT_EQ(base::blocks::HeldBlocksFor(stringBytes), 0u);
            for (int index = 0; index < kCount; ++index)
                EXPECT_TRUE(HoldsUnits(strings[static_cast<std::size_t>(index)].Get(), length / 10, 0x2000, index));
            std::vector<unsigned char> pattern(static_cast<std::size_t>(length) / 4, 0x5A);
            for (int index = 0; index < kCount; ++index) {
                Ref<IKQData> data = AdoptRef(IKQData::Create(pattern.data(), static_cast<int32_t>(pattern.size())));
                EXPECT_EQ(std::memcmp(data->BytePtr(), pattern.data(), pattern.size()), 0);
            }
        });
    }
}

TEST(BlockCacheTest, AThreadKeepsNoMoreThanItsBound)
{
    OnNewThread([] {
        // One class, far more blocks than a class may keep.
        MakeStrings(static_cast<int>(base::blocks::kMaxPerClass) + 500, 10, 'x').clear();
        EXPECT_EQ(base::blocks::HeldBlocksFor(StringBytes(10)), base::blocks::kMaxPerClass);
    });
    OnNewThread([] {
        // Every class up to the largest, far more bytes than a thread may keep.
        std::vector<Ref<IKQString>> all;
        for (int length = 0; length < 240; length += 8) {
            for (auto& string : MakeStrings(static_cast<int>(base::blocks::kMaxPerClass), length, 'y'))
                all.push_back(std::move(string));
        }
        all.clear();
        std::size_t bytes = 0;
        for (std::size_t size = 16; size <= base::blocks::kLargestBlock; size += 16)
            bytes += base::blocks::HeldBlocksFor(size) * (size + 16);
        EXPECT_LE(bytes, base::blocks::kMaxBytes);
        EXPECT_GT(bytes, base::blocks::kMaxBytes / 2);
    });
}

TEST(BlockCacheTest, BlocksFreedOnAnotherThreadAreKeptAndReusedThere)
{
    constexpr int kCount = 300;
    const std::size_t bytes = StringBytes(40);
    std::vector<Ref<IKQString>> made;
    OnNewThread([&] { made = MakeStrings(kCount, 40, 'm'); });
    std::size_t returnedBefore = base::blocks::ReturnedAtThreadEnd();
    std::size_t keptByFreer = 0;
    std::size_t afterRemaking = 0;
    std::size_t heldAtEnd = 0;
    bool whole = true;
    OnNewThread([&] {
        for (int index = 0; index < kCount; ++index)
            whole &= HoldsUnits(made[static_cast<std::size_t>(index)].Get(), 40, 'm', index);
        made.clear();
        // In the class that serves their size.
        keptByFreer = base::blocks::HeldBlocksFor(bytes);
        // This thread's new strings take the blocks it was given.
        auto remade = MakeStrings(kCount, 40, 0x3000);
        for (int index = 0; index < kCount; ++index)
            whole &= HoldsUnits(remade[static_cast<std::size_t>(index)].Get(), 40, 0x3000, index);
        afterRemaking = base::blocks::HeldBlocksFor(bytes);
        remade.clear();
        heldAtEnd = base::blocks::HeldBlocks();
    });
    EXPECT_TRUE(whole);
    EXPECT_EQ(keptByFreer, static_cast<std::size_t>(kCount));
    EXPECT_EQ(afterRemaking, 0u);
    EXPECT_GE(heldAtEnd, static_cast<std::size_t>(kCount));
    // The freeing thread gave them all back when it ended.
    EXPECT_GE(base::blocks::ReturnedAtThreadEnd() - returnedBefore, static_cast<std::size_t>(kCount));
}

TEST(BlockCacheTest, EndingThreadsGiveBackWhatTheyHold)
{
    // Threads end holding blocks of several classes, with more objects freed
    // as they end: by a thread_local object's destructor, and by the drain of
    // a pool left open (a per-thread value's destructor, which may run before
    // or after the cache is emptied). A leak checker sees any block lost.
    for (int length : { 10, 60, 200 }) {
        SCOPED_TRACE(length);
        std::size_t returnedBefore = base::blocks::ReturnedAtThreadEnd();
        std::size_t held = 0;
        OnNewThread([&] {
            thread_local std::vector<Ref<IKQString>> late;
            late = MakeStrings(20, length, 'l');
            base::IKQAutoReleasePool::Create();
            for (auto& string : MakeStrings(30, length, 'p'))
                KQRetain(string.Get())->AutoRelease();
            MakeStrings(50, length, 'e').clear();
            held = base::blocks::HeldBlocks();
        });
        EXPECT_GE(held, 50u);
        EXPECT_GE(base::blocks::ReturnedAtThreadEnd() - returnedBefore, 70u);
    }
}

TEST(BlockCacheTest, AChildMadeByForkGivesBackTheBlocksOfThreadsThatDidNotComeAlong)
{
    // A thread holds kept blocks while another forks: in the child that
    // thread is gone, and its blocks would be lost with it.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t held = 0;
    bool forked = false;
    std::thread holder([&] {
        MakeStrings(40, 30, 'f').clear();
        std::unique_lock guard(lock);
        held = base::blocks::HeldBlocks();
        changed.notify_all();
        changed.wait(guard, [&] { return forked; });
    });
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return held > 0; });
    std::size_t returnedBefore = base::blocks::ReturnedAtThreadEnd();
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(base::blocks::ReturnedAtThreadEnd() - returnedBefore >= held ? 0 : 1);
    forked = true;
    changed.notify_all();
    guard.unlock();
    holder.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not get back the " << held << " blocks the other thread held";
    EXPECT_GE(held, 40u);
}

}
