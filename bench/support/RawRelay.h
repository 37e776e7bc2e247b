#pragma once
// The physical floor of "one client hands a message to the agent, which
// passes it on to waiting clients": a relay process between one sender and
// some receivers, over raw Unix sockets and nothing else.
//
// Per message the relay reads `request` bytes from the sender, writes
// `delivery` bytes to every receiver, then `ack` bytes back to the sender:
// the same bytes, hops and process crossings as a dispatch call that the
// agent answers after queueing the event for its pollers. The first 16 bytes
// of every message carry a sequence number and the sender's clock, so the
// receivers can tell what arrived and how long it took.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace ostrel_bench {

struct RelaySizes {
    std::size_t request = 0;
    std::size_t delivery = 0;
    std::size_t ack = 0;
};

// The argument that makes a benchmark program act as the relay:
//   <program> --raw-relay <socket> <receivers> <request> <delivery> <ack>
inline constexpr const char* kRelayMode = "--raw-relay";
// Runs the relay until the sender hangs up; the process's exit status.
int RunRelay(int argc, char** argv);

// Starts the relay as a child of this process (this program re-executed).
Child StartRelay(const std::string& socketPath, int receivers, const RelaySizes& sizes);

struct RelayMessage {
    uint64_t sequence = 0;
    int64_t sentNs = 0;
};

// Connect in any order; the relay starts once every party is there.
class RelaySender {
public:
    RelaySender(const std::string& socketPath, const RelaySizes& sizes);
    ~RelaySender();
    // Sends one message and waits for the relay's acknowledgement.
    void RoundTrip(const RelayMessage& message);

private:
    int m_fd;
    std::vector<unsigned char> m_request;
    std::vector<unsigned char> m_ack;
};

// One floor sample after a pause of `gapNs`: a relay round trip (its time
// goes to `trips`), then the delivery time once `receipts` (anything with
// `int64_t WaitFor(uint64_t sequence, double seconds)`, negative when nothing
// came) saw the message; a message that never arrives counts in `lost`.
template<class Receipts> void SampleFloor(RelaySender& sender, Receipts& receipts, uint64_t sequence, int64_t gapNs,
    std::vector<int64_t>& trips, std::vector<int64_t>& deliveries, long& lost)
{
    SleepNs(gapNs);
    int64_t sent = NowNs();
    sender.RoundTrip({ sequence, sent });
    trips.push_back(NowNs() - sent);
    int64_t received = receipts.WaitFor(sequence, 5);
    if (received < 0)
        ++lost;
    else
        deliveries.push_back(received - sent);
}

class RelayReceiver {
public:
    RelayReceiver(const std::string& socketPath, const RelaySizes& sizes);
    ~RelayReceiver();
    // False once the relay has hung up.
    bool Receive(RelayMessage& message);

private:
    int m_fd;
    std::vector<unsigned char> m_delivery;
};

}
