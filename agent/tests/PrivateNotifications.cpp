// Quit notifications reach every agent on the machine: other test runs'
// agents too, which then end in the middle of their tests, and theirs ours.
// Notifications travel over abstract Unix sockets, which belong to a network
// namespace, so where the tests may (as root) they move into a namespace of
// their own first. The agents they start inherit it; pipes (socket files)
// work across namespaces as ever, and the loopback interface is brought up
// for tests that serve on 127.0.0.1. Link this file into a test program to
// give it such a namespace.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

void BringUpLoopback()
{
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(probe, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ioctl(probe, SIOCSIFFLAGS, &request);
    }
    close(probe);
}

class PrivateNotifications final : public testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "note: no network namespace of our own; quit notifications reach every agent\n");
            return;
        }
        BringUpLoopback();
    }
};

const testing::Environment* const s_environment = testing::AddGlobalTestEnvironment(new PrivateNotifications());

}
