/*
 * Tests SimpleCurlConnectionPool on a clock the test sets by hand. Released handles are kept per
 * key together with their release time. obtainConnection removes handles that have been idle
 * longer than the maximum age and returns a remaining idle handle, or a new one when none is left.
 * A reused handle comes back with its curl options reset.
 */
#include "wexa/SimpleCurlConnectionPool.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

namespace wexa {
namespace {

// A pool on a clock the test moves by hand.
class PoolFixture : public ::testing::Test {
protected:
    std::time_t now = 1000;
    // now is declared before pool, so it is already initialised when the clock lambda is stored.
    // The lambda reads now on each call, which lets a test move the clock.
    SimpleCurlConnectionPool pool{60, [this] { return now; }};
};

TEST_F(PoolFixture, ReusesAFreshHandleAndCleansUpExpiredOnes)
{
    void* older = pool.obtainConnection("http://a");
    void* newer = pool.obtainConnection("http://a");
    ASSERT_NE(older, newer);
    pool.releaseConnection(older, "http://a"); // at 1000
    now = 1030;
    pool.releaseConnection(newer, "http://a"); // at 1030
    EXPECT_EQ(pool.idleCount("http://a"), 2u);

    // A handle expires only when its idle time is greater than 60 seconds.
    now = 1061; // `older` has idled 61 s, `newer` 31 s
    void* obtained = pool.obtainConnection("http://a");
    EXPECT_EQ(obtained, newer);
    EXPECT_EQ(pool.idleCount("http://a"), 0u) << "the expired handle must be gone, not kept";
    pool.destroyConnection(obtained);
}

TEST_F(PoolFixture, AHandleExactlyAtTheMaximumAgeIsStillReused)
{
    // Two handles of the same age: if the first were wrongly expired, the
    // second would be returned and none would be left.
    void* first = pool.obtainConnection("http://a");
    void* second = pool.obtainConnection("http://a");
    pool.releaseConnection(first, "http://a");
    pool.releaseConnection(second, "http://a");
    now += 60;
    void* obtained = pool.obtainConnection("http://a");
    // When both handles are still fresh, the one released first is returned.
    EXPECT_EQ(obtained, first);
    EXPECT_EQ(pool.idleCount("http://a"), 1u);
    pool.destroyConnection(obtained);
}

TEST_F(PoolFixture, AllExpiredGivesANewHandleAndEmptiesTheKey)
{
    // Each handle obtained here is new and is released at once, so two handles are kept with the
    // same release time.
    pool.releaseConnection(pool.obtainConnection("http://a"), "http://a");
    pool.releaseConnection(pool.obtainConnection("http://a"), "http://a");
    now += 61;
    void* obtained = pool.obtainConnection("http://a");
    ASSERT_NE(obtained, nullptr);
    EXPECT_EQ(pool.idleCount("http://a"), 0u);
    pool.destroyConnection(obtained);
}

TEST_F(PoolFixture, KeysAreSeparate)
{
    void* forA = pool.obtainConnection("http://a");
    pool.releaseConnection(forA, "http://a");
    void* forB = pool.obtainConnection("http://b");
    EXPECT_NE(forB, forA);
    EXPECT_EQ(pool.idleCount("http://a"), 1u);
    pool.releaseConnection(forB, "http://b");
    EXPECT_EQ(pool.idleCount("http://b"), 1u);
}

TEST_F(PoolFixture, AReusedHandleHasItsOptionsReset)
{
    void* handle = pool.obtainConnection("http://a");
    static char marker = 'm';
    // CURLOPT_PRIVATE stores a pointer on the handle that can be read back later with
    // curl_easy_getinfo.
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_PRIVATE, &marker), CURLE_OK);
    pool.releaseConnection(handle, "http://a");

    void* reused = pool.obtainConnection("http://a");
    ASSERT_EQ(reused, handle);
    // privateData starts out non-null, so a null result can only come from the handle itself.
    char* privateData = &marker;
    ASSERT_EQ(curl_easy_getinfo(reused, CURLINFO_PRIVATE, &privateData), CURLE_OK);
    EXPECT_EQ(privateData, nullptr);
    pool.destroyConnection(reused);
}

} // namespace
} // namespace wexa
