/*
 * Checks boxed numbers, booleans and null made by IKQNumber, IKQBool and IKQNull. It covers which
 * small integers come from a shared cache, how int, long and double forms convert, and how they
 * compare and hash across kinds. Factory results are used without a release under the PoolTest
 * fixture, while CreateInt results are adopted into a Ref.
 */
#include "TestSupport.h"

#include <cmath>
#include <limits>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

class NumberTest : public kqtest::PoolTest { };

TEST_F(NumberTest, SmallNumbersComeFromTheCache)
{
    // Within -1 to 9, Int and Long return the same immortal object. Just outside that range (10
    // and -2), each call yields a new object.
    for (int v = -1; v <= 9; ++v) {
        EXPECT_EQ(IKQNumber::Int(v), IKQNumber::Int(v)) << v;
        EXPECT_TRUE(IKQNumber::Int(v)->IsImmortal()) << v;
        EXPECT_EQ(IKQNumber::Long(v), IKQNumber::Int(v)) << v;
    }
    EXPECT_NE(IKQNumber::Int(10), IKQNumber::Int(10));
    EXPECT_NE(IKQNumber::Int(-2), IKQNumber::Int(-2));
    EXPECT_EQ(IKQNumber::Zero(), IKQNumber::Int(0));
    // CreateInt returns an owned reference, yet for a cached value it is still the shared object.
    Ref<IKQNumber> owned = AdoptRef(IKQNumber::CreateInt(5));
    EXPECT_EQ(owned.Get(), IKQNumber::Int(5));
}

TEST_F(NumberTest, DoubleZeroIsTheCachedIntZero)
{
    // Both signed zeros collapse to the integer zero, so a zero double is not a float.
    EXPECT_EQ(IKQNumber::Double(0.0), IKQNumber::Zero());
    EXPECT_EQ(IKQNumber::Double(-0.0), IKQNumber::Zero());
    EXPECT_FALSE(IKQNumber::Double(0.0)->IsFloat());
    EXPECT_TRUE(IKQNumber::Double(0.5)->IsFloat());
}

TEST_F(NumberTest, Conversions)
{
    // 0x123456789 needs 33 bits, so the int view keeps only the low 32 bits, 0x23456789.
    IKQNumber* big = IKQNumber::Long(0x123456789LL);
    EXPECT_TRUE(big->Is64Bit());
    EXPECT_EQ(big->IntValue(), 0x23456789);
    EXPECT_FALSE(IKQNumber::Long(INT32_MAX)->Is64Bit());
    EXPECT_TRUE(IKQNumber::Long(static_cast<int64_t>(INT32_MIN) - 1)->Is64Bit());

    IKQNumber* d = IKQNumber::Double(-2.75);
    // Doubles truncate toward zero, so -2.75 gives -2. 1e12 and NaN give INT32_MIN as an int, yet
    // 1e12 still fits the long view.
    EXPECT_EQ(d->IntValue(), -2);
    EXPECT_EQ(d->LongValue(), -2);
    EXPECT_TRUE(d->Is64Bit());
    EXPECT_EQ(IKQNumber::Double(1e12)->IntValue(), INT32_MIN);
    EXPECT_EQ(IKQNumber::Double(NAN)->IntValue(), INT32_MIN);
    EXPECT_EQ(IKQNumber::Double(1e12)->LongValue(), 1000000000000LL);
}

TEST_F(NumberTest, EqualityAcrossKinds)
{
    EXPECT_TRUE(IKQNumber::Int(3)->Equals(IKQNumber::Double(3.0)));
    EXPECT_TRUE(IKQNumber::Double(3.0)->Equals(IKQNumber::Int(3)));
    EXPECT_TRUE(IKQNumber::Int(1000)->Equals(IKQNumber::Long(1000)));
    EXPECT_FALSE(IKQNumber::Int(3)->Equals(IKQNumber::Double(3.5)));
    // NaN equals NaN here, unlike the IEEE comparison, but nothing else.
    EXPECT_TRUE(IKQNumber::Double(NAN)->Equals(IKQNumber::Double(NAN)));
    EXPECT_FALSE(IKQNumber::Double(NAN)->Equals(IKQNumber::Double(1.0)));
    EXPECT_FALSE(IKQNumber::Int(1)->Equals(IKQBool::True()));
    EXPECT_FALSE(IKQNumber::Int(1)->Equals(nullptr));
    // Large longs compare exactly, not through doubles.
    EXPECT_FALSE(IKQNumber::Long((1LL << 60) + 1)->Equals(IKQNumber::Long(1LL << 60)));
}

TEST_F(NumberTest, Hashes)
{
    // Integers hash to their magnitude, so 7 and -7 both give 7. Longs hash to their low 32 bits:
    // 0x100000005 gives 5 and INT64_MIN gives 0. A double adds its fraction scaled by 4294967295
    // to the integer magnitude.
    EXPECT_EQ(IKQNumber::Int(7)->Hash(), 7u);
    EXPECT_EQ(IKQNumber::Int(-7)->Hash(), 7u);
    EXPECT_EQ(IKQNumber::Long(0x100000005LL)->Hash(), 5u);
    EXPECT_EQ(IKQNumber::Long(INT64_MIN)->Hash(), 0u);
    EXPECT_EQ(IKQNumber::Double(3.0)->Hash(), 3u);
    EXPECT_EQ(IKQNumber::Double(-3.5)->Hash(), 3u + static_cast<uint32_t>(0.5 * 4294967295.0));
    EXPECT_EQ(IKQNumber::Double(INFINITY)->Hash(), IKQNumber::Double(INFINITY)->Hash());
}

TEST_F(NumberTest, DescriptionsAndSingletons)
{
    EXPECT_EQ(kqtest::Describe(IKQNumber::Long(-1234567890123LL)), "-1234567890123");
    EXPECT_EQ(kqtest::Describe(IKQNumber::Double(0.25)), "0.250000");
    EXPECT_EQ(kqtest::Describe(IKQBool::True()), "true");
    EXPECT_EQ(kqtest::Describe(IKQBool::False()), "false");
    EXPECT_EQ(kqtest::Describe(IKQNull::Null()), "null");
    EXPECT_EQ(IKQBool::Bool(true), IKQBool::True());
    EXPECT_FALSE(IKQBool::False()->BoolValue());
    EXPECT_TRUE(IKQNull::Null()->IsImmortal());
    EXPECT_FALSE(IKQBool::True()->Equals(IKQBool::False()));
}

}
