/*
 * Tests IKQDate: seconds to milliseconds, equality, hash, text descriptions and Now. The suite
 * sets the zone to UTC once, so descriptions do not depend on the host's zone.
 */
#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <kqfoundation/util/IKQDate.h>

using namespace kqfoundation;
using kqfoundation::util::IKQDate;

namespace {

class DateTest : public kqtest::PoolTest {
protected:
    static void SetUpTestSuite()
    {
        // tzset makes the C library reread TZ after setenv.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(DateTest, MillisecondsRoundHalfAwayFromZero)
{
    struct Row {
        double seconds;
        int64_t millis;
    } rows[] = {
        { 0.0, 0 }, { 0.0625, 63 }, { -0.0625, -63 }, { 1.0004, 1000 }, { -1.0004, -1000 }, { 1.0006, 1001 },
        { 1e9, 1000000000000 }, { 1e300, INT64_MAX }, { -1e300, INT64_MIN }, { NAN, 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(IKQDate::Date(row.seconds)->GetMillis(), row.millis) << row.seconds;
}

TEST_F(DateTest, EqualityHashAndDescription)
{
    IKQDate* date = IKQDate::Date(86400.75);
    EXPECT_TRUE(date->Equals(IKQDate::Date(86400.75)));
    EXPECT_FALSE(date->Equals(IKQDate::Date(86400.5)));
    // A number of the same value is not an equal date.
    EXPECT_FALSE(date->Equals(data::IKQNumber::Double(86400.75)));
    // Hash is the whole seconds: 86400.75 gives 86400.
    EXPECT_EQ(date->Hash(), 86400u);
    EXPECT_EQ(date->GetTime(), 86400.75);
    EXPECT_EQ(kqtest::Describe(date), "Fri Jan  2 00:00:00 1970");
    EXPECT_EQ(kqtest::Describe(IKQDate::Date(1000000000.0)), "Sun Sep  9 01:46:40 2001");
    // -0.5 prints as second 0, not 23:59:59 the day before: the fraction is cut toward zero.
    EXPECT_EQ(kqtest::Describe(IKQDate::Date(-0.5)), "Thu Jan  1 00:00:00 1970");
    // Beyond four-digit years the C library has no text: the seconds instead.
    EXPECT_EQ(kqtest::Describe(IKQDate::Date(1e15)), "1000000000000000.000000");
    EXPECT_EQ(kqtest::Describe(IKQDate::Date(INFINITY)), "inf");
}

TEST_F(DateTest, NowIsTheWallClock)
{
    double before = static_cast<double>(std::time(nullptr));
    double now = IKQDate::Now();
    double after = static_cast<double>(std::time(nullptr));
    EXPECT_GE(now, before);
    // Now lies between the two time() readings, within the second after the later one.
    EXPECT_LT(now, after + 1.0);
    Ref<IKQDate> owned = AdoptRef(IKQDate::Create(now));
    // Create returns a reference that AdoptRef takes over, so the count is 1.
    EXPECT_EQ(owned->RetainCount(), 1);
    EXPECT_EQ(owned->GetTime(), now);
}

}
