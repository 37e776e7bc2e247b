// The pre-payload entries post the quit notification, which reaches every
// agent on the machine: other test runs' agents too. Notifications travel
// over abstract Unix sockets, which belong to a network namespace, so where
// the tests may (as root) they move into a namespace of their own first; the
// agents they start inherit it, and their pipes (socket files) work as ever.

#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

class PrivateNotifications final : public testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() == 0 && unshare(CLONE_NEWNET) != 0)
            std::fprintf(stderr, "note: no network namespace of our own; quit notifications reach every agent\n");
    }
};

const testing::Environment* const s_environment = testing::AddGlobalTestEnvironment(new PrivateNotifications());

}
