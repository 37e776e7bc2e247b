/*
 * Checks the reference counting of IKQType and the Ref holder. It covers how adopt, copy, move,
 * leak and reset change retain counts, conversion to a base and back, autorelease into a pool,
 * null handling, immortal objects, counts changed from several threads, default equality and
 * description, and the fatal end when a destructor throws. Counted tracks live instances in a
 * static counter that every test relies on returning to zero.
 */
#include "TestSupport.h"

#include <thread>
#include <vector>

using namespace kqfoundation;

namespace {

class Counted : public IKQType {
public:
    Counted() { ++s_live; }
    ~Counted() override { --s_live; }
    static inline int s_live = 0;
};

class Derived : public Counted { };

TEST(RefTest, RetainAdoptAndLeakKeepCountsBalanced)
{
    {
        // AdoptRef takes over the creation reference without retaining, so the count stays at 1.
        auto owned = AdoptRef(new Counted());
        EXPECT_EQ(owned->RetainCount(), 1);
        // Built from a raw pointer, the Ref retains, giving 2.
        Ref<Counted> shared(owned.Get());
        EXPECT_EQ(owned->RetainCount(), 2);
        Ref<Counted> copy = shared;
        EXPECT_EQ(owned->RetainCount(), 3);
        // A move transfers the reference, leaving the source empty and the count unchanged.
        Ref<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(owned->RetainCount(), 3);
        moved = moved; // Self-assignment is harmless.
        EXPECT_EQ(owned->RetainCount(), 3);
        // Leak gives up the reference without releasing it, so the count stays 3 until the manual
        // Release below.
        Counted* leaked = shared.Leak();
        EXPECT_EQ(owned->RetainCount(), 3);
        leaked->Release();
        EXPECT_EQ(owned->RetainCount(), 2);
    }
    // When the scope ends, owned and moved release the last two references and the object is
    // destroyed.
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(RefTest, ConvertsToBaseAndAutoreleases)
{
    base::AutoReleasePoolScope pool;
    {
        Ref<IKQType> base = AdoptRef(new Derived());
        // The cast succeeds for Derived and retains, so two references now exist.
        Ref<Counted> back(KQCast<Counted>(base));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->RetainCount(), 2);
        // Hands this reference to the pool and empties the Ref. The base Ref releases its own
        // reference at the end of the block.
        back.AutoRelease();
        EXPECT_FALSE(back);
    }
    EXPECT_EQ(Counted::s_live, 1); // The pool still holds it.
}

TEST(RefTest, NullIsSafeEverywhere)
{
    Ref<Counted> empty;
    Ref<Counted> other(nullptr);
    empty = other;
    empty.Reset();
    EXPECT_EQ(empty.Leak(), nullptr);
    EXPECT_EQ(KQRetain<Counted>(nullptr), nullptr);
    KQRelease<Counted>(nullptr);
    EXPECT_EQ(KQAutoRelease<Counted>(nullptr), nullptr);
}

TEST(RefTest, ImmortalObjectsSurviveAnyNumberOfReleases)
{
    // Immortal objects ignore Release and Retain, and their count stays pinned at kImmortalCount.
    IKQType* immortal = data::IKQBool::True();
    for (int i = 0; i < 10; ++i)
        immortal->Release();
    EXPECT_TRUE(immortal->IsImmortal());
    EXPECT_EQ(immortal->RetainCount(), IKQType::kImmortalCount);
    immortal->Retain();
    EXPECT_EQ(immortal->RetainCount(), IKQType::kImmortalCount);
}

TEST(RefTest, CountsAreSafeAcrossThreads)
{
    auto object = AdoptRef(new Counted());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Each iteration retains on construction and releases at the end of the loop body,
                // across 4 threads with 10,000 pairs each.
                Ref<Counted> local(object.Get());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Only the adopting reference should remain after all threads finish.
    EXPECT_EQ(object->RetainCount(), 1);
}

// Each thread writes its own slot (plain memory) and then drops its
// reference; the destructor, run by whichever thread drops the last one,
// must see every write. Under the thread sanitizer a missing ordering on the
// last release shows up as a race here.
class Ledger : public IKQType {
public:
    static constexpr int kThreads = 4;
    explicit Ledger(int* destroyed) : m_destroyed(destroyed) { }
    ~Ledger() override
    {
        int sum = 0;
        for (int slot : m_slots)
            sum += slot;
        *m_destroyed = sum;
    }
    int m_slots[kThreads] = {};

private:
    int* m_destroyed;
};

TEST(RefTest, TheLastReleaseOnAnyThreadSeesEveryEarlierWrite)
{
    for (int round = 0; round < 50; ++round) {
        int destroyed = -1;
        auto* ledger = new Ledger(&destroyed);
        // One reference per thread; the creator's goes to the first thread.
        for (int t = 1; t < Ledger::kThreads; ++t)
            ledger->Retain();
        std::vector<std::thread> threads;
        for (int t = 0; t < Ledger::kThreads; ++t) {
            // No other count operation here: one would order the threads
            // by itself and hide a release without that ordering.
            threads.emplace_back([ledger, t] {
                ledger->m_slots[t] = t + 1;
                ledger->Release();
            });
        }
        for (auto& thread : threads)
            thread.join();
        // The slots hold 1, 2, 3 and 4, so a destructor that saw every write records 10.
        EXPECT_EQ(destroyed, 1 + 2 + 3 + 4) << round;
    }
}

TEST(RefTest, DefaultIdentityAndDescription)
{
    base::AutoReleasePoolScope pool;
    auto a = AdoptRef(new Counted());
    auto b = AdoptRef(new Counted());
    EXPECT_TRUE(a->Equals(a));
    EXPECT_FALSE(a->Equals(b));
    std::string description = kqtest::Describe(a);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(a.Get()));
    // By default an object describes itself as "<class name and address>", and Equals compares
    // identity.
    EXPECT_EQ(description, "<(anonymous namespace)::Counted " + std::string(address) + ">");
    EXPECT_EQ(kqtest::Text(IKQType::ClassNameOf(nullptr)), "<nullptr>");
}

using RefDeathTest = ::testing::Test;

TEST(RefDeathTest, AnExceptionEscapingADestructorIsFatal)
{
    class Throwing : public IKQType {
    public:
        ~Throwing() noexcept(false) override { base::KQIllegalState::Throw("destructor failed"); }
    };
    // Release ends the process with a fatal line naming itself and the escaping exception, instead
    // of letting the exception propagate.
    EXPECT_DEATH((new Throwing())->Release(),
        "Fatal error in void kqfoundation::IKQType::Release\\(\\)\n.*KQIllegalState: destructor failed");
}

}
