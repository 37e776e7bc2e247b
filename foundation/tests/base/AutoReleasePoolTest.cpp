/*
 * Tests the per-thread autorelease pool: an object handed to AutoRelease is destroyed when the
 * pool in place on its thread is disposed, and pools nest, fill pages, survive an outer dispose
 * and end with their thread. Tracked raises the static live count in its constructor and lowers it
 * in its destructor. It can also append its id to a log, so each test checks both how many objects
 * survive and the order in which a drain destroyed them. AutoReleasePoolScope opens a pool for a
 * block, while IKQAutoReleasePool::Create and Dispose do it by hand.
 */
#include "TestSupport.h"

#include <thread>
#include <vector>

using namespace kqfoundation;
using namespace kqfoundation::base;

namespace {

// Counts live instances and records destruction order.
class Tracked : public IKQType {
public:
    explicit Tracked(int id, std::vector<int>* log = nullptr) : m_id(id), m_log(log) { ++s_live; }
    ~Tracked() override
    {
        --s_live;
        if (m_log)
            m_log->push_back(m_id);
    }
    // Shared by every test in this file, so each test must leave it at zero for the next one's
    // counts to hold.
    static inline int s_live = 0;

private:
    int m_id;
    // Optional; when null the destructor records nothing.
    std::vector<int>* m_log;
};

TEST(AutoReleasePoolTest, DrainReleasesInInsertionOrderPagePerPage)
{
    std::vector<int> order;
    {
        AutoReleasePoolScope pool;
        for (int i = 0; i < 3; ++i)
            (new Tracked(i, &order))->AutoRelease();
    }
    // Three objects fit one page, which drains in the order the objects were added.
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(AutoReleasePoolTest, ASecondPageHoldsThe128thObject)
{
    std::vector<int> order;
    IKQAutoReleasePool* entered = IKQAutoReleasePool::Create();
    // The cast reaches the Count and PageCount accessors, which the interface does not offer.
    auto* pool = dynamic_cast<AutoReleasePool*>(entered);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 128; ++i)
        (new Tracked(i, &order))->AutoRelease();
    EXPECT_EQ(pool->Count(), 128);
    // With 128 objects, the order expected below puts ids 0 to 126 on the first page, so the 128th
    // object opens a second page.
    EXPECT_EQ(pool->PageCount(), 2);
    EXPECT_EQ(Tracked::s_live, 128);
    entered->Dispose();
    EXPECT_EQ(Tracked::s_live, 0);
    // The newest page goes first, then the full older page in slot order.
    ASSERT_EQ(order.size(), 128u);
    // The newest page drains first, so id 127 leads, followed by ids 0 to 126.
    EXPECT_EQ(order[0], 127);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[127], 126);
}

TEST(AutoReleasePoolTest, NestedPoolsDrainIndependently)
{
    AutoReleasePoolScope outer;
    (new Tracked(1))->AutoRelease();
    {
        AutoReleasePoolScope inner;
        (new Tracked(2))->AutoRelease();
        EXPECT_EQ(Tracked::s_live, 2);
    }
    EXPECT_EQ(Tracked::s_live, 1);
}

TEST(AutoReleasePoolTest, DisposingAnOuterPoolDestroysThePoolsAboveIt)
{
    IKQAutoReleasePool* outer = IKQAutoReleasePool::Create();
    (new Tracked(1))->AutoRelease();
    // The inner pool is left open, so disposing the outer pool must also drain it and destroy
    // object 2.
    IKQAutoReleasePool::Create(); // Never disposed by its user.
    (new Tracked(2))->AutoRelease();
    outer->Dispose();
    EXPECT_EQ(Tracked::s_live, 0);
    // The thread's chain is intact: a new pool works.
    AutoReleasePoolScope again;
    (new Tracked(3))->AutoRelease();
    EXPECT_EQ(Tracked::s_live, 1);
}

TEST(AutoReleasePoolTest, ObjectsAutoreleasedDuringTheDrainAreReleasedAtOnce)
{
    // A destructor that autoreleases another object while its pool drains.
    class Chained : public IKQType {
    public:
        // The new Tracked lands in the pool that is draining, and it must still be destroyed
        // before the drain ends.
        ~Chained() override { (new Tracked(9))->AutoRelease(); }
    };
    {
        AutoReleasePoolScope pool;
        (new Chained())->AutoRelease();
    }
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(AutoReleasePoolTest, WithoutAPoolTheObjectLeaksAndALineIsLogged)
{
    // A fresh thread has no pool at all.
    int liveAfter = -1;
    std::string line;
    {
        kqtest::TempDir dir;
        // Gives this thread a pool. The spawned thread below gets none.
        AutoReleasePoolScope pool;
        Ref<util::IKQLog> log(util::IKQLog::FileLog(data::IKQString::UTF8String(dir.File("log").c_str()), false));
        Ref<util::IKQLog> previous(util::KQLog::Default());
        // Swaps the default log for a file log so the no-pool message can be read back. The
        // previous default is restored before the file is read.
        util::KQLog::SetDefault(log);
        Tracked* leaked = nullptr;
        std::thread([&] {
            leaked = new Tracked(5);
            leaked->AutoRelease();
            // Read on the spawned thread right after AutoRelease. A value of 1 shows the object
            // was kept alive and not freed.
            liveAfter = Tracked::s_live;
        }).join();
        util::KQLog::SetDefault(previous);
        line = kqtest::ReadFileBytes(dir.File("log"));
        // Balances the creation reference on this thread, so the live count returns to zero before
        // the checks.
        leaked->Release();
    }
    EXPECT_EQ(liveAfter, 1);
    EXPECT_NE(line.find("*** IKQAutoReleasePool: Object 0x"), std::string::npos) << line;
    EXPECT_NE(line.find("autoreleased with no pool in place - just leaking"), std::string::npos) << line;
    EXPECT_NE(line.find("Tracked"), std::string::npos) << line;
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(AutoReleasePoolTest, TheRootPoolIsReusedAfterDispose)
{
    std::thread([] {
        IKQAutoReleasePool* root = IKQAutoReleasePool::Create();
        // Disposing the root pool drains it but leaves it in place. The next AutoRelease still has
        // a pool, and Create hands back the same pointer.
        root->Dispose();
        // Still in place: objects go into it and a later Create returns it again.
        (new Tracked(1))->AutoRelease();
        EXPECT_EQ(Tracked::s_live, 1);
        IKQAutoReleasePool* again = IKQAutoReleasePool::Create();
        EXPECT_EQ(again, root);
        again->Dispose();
        EXPECT_EQ(Tracked::s_live, 0);
    }).join();
}

TEST(AutoReleasePoolTest, ThreadExitDrainsItsPools)
{
    std::thread([] {
        // Neither pool is disposed. Both are drained when the thread ends, which is what brings
        // the count back to zero.
        IKQAutoReleasePool::Create();
        (new Tracked(1))->AutoRelease();
        IKQAutoReleasePool::Create();
        (new Tracked(2))->AutoRelease();
    }).join();
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(AutoReleasePoolTest, TempMemoryLivesUntilTheDrain)
{
    AutoReleasePoolScope pool;
    // The block comes from the given allocator and stays valid until the enclosing pool drains.
    auto* bytes = static_cast<char*>(IKQAutoReleasePool::TempMemory(64, IKQAllocator::Malloc()));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0); // Malloc hands out zeroed memory.
    bytes[63] = 'x';
    // A null allocator is rejected with KQNullPtr before anything is allocated.
    EXPECT_THROW(IKQAutoReleasePool::TempMemory(8, nullptr), KQNullPtr);
}

}
