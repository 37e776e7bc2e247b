/*
 * Runs a relay process and its two kinds of client over Unix sockets. Each client announces itself
 * with one byte. The relay accepts connections until it has one sender and the requested number of
 * receivers. For each request it copies the 16-byte header into a fixed-size delivery, writes that
 * to every receiver and answers the sender with ack bytes. When the sender hangs up, the relay
 * closes the receivers, whose Receive then returns false.
 */
#include "RawRelay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ostrel_bench {

namespace {

constexpr unsigned char kSenderHello = 'S';
constexpr unsigned char kReceiverHello = 'R';
constexpr std::size_t kHeaderBytes = 16;

void PutHeader(std::vector<unsigned char>& buffer, const RelayMessage& message)
{
    // Sequence goes at offset 0 and sentNs at offset 8, in native byte order, since both ends run
    // this program on one host.
    std::memcpy(buffer.data(), &message.sequence, 8);
    std::memcpy(buffer.data() + 8, &message.sentNs, 8);
}

// Request and delivery never shrink below the header, so 4 becomes 16; ack may stay 0.
std::size_t AtLeastHeader(std::size_t size)
{
    return size < kHeaderBytes ? kHeaderBytes : size;
}

}

int RunRelay(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s %s SOCKET RECEIVERS REQUEST DELIVERY ACK\n", argv[0], kRelayMode);
        return 2;
    }
    std::string path = argv[2];
    int receivers = std::atoi(argv[3]);
    std::size_t request = AtLeastHeader(std::strtoul(argv[4], nullptr, 10));
    std::size_t delivery = AtLeastHeader(std::strtoul(argv[5], nullptr, 10));
    std::size_t ack = std::strtoul(argv[6], nullptr, 10);
    try {
        // The backlog leaves room for every party to queue at once.
        int listener = ListenUnix(path, receivers + 1);
        int sender = -1;
        std::vector<int> targets;
        while (sender < 0 || static_cast<int>(targets.size()) < receivers) {
            int fd = AcceptUnix(listener);
            unsigned char hello = 0;
            // A connection that closes before saying hello is dropped, and accepting goes on.
            if (!ReadFully(fd, &hello, 1)) {
                CloseFd(fd);
                continue;
            }
            // A second sender hello, or any other byte, makes the connection a receiver.
            if (hello == kSenderHello && sender < 0)
                sender = fd;
            else
                targets.push_back(fd);
        }
        CloseFd(listener);
        std::vector<unsigned char> in(request);
        std::vector<unsigned char> out(delivery);
        // Sized at least 1 so data() points into a buffer even when ack is 0.
        std::vector<unsigned char> answer(ack ? ack : 1);
        while (ReadFully(sender, in.data(), in.size())) {
            // Only the header is copied; the rest of out keeps the zeros it was built with.
            std::memcpy(out.data(), in.data(), kHeaderBytes);
            for (int target : targets)
                WriteFully(target, out.data(), out.size());
            WriteFully(sender, answer.data(), ack);
        }
        for (int target : targets)
            CloseFd(target);
        CloseFd(sender);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relay: %s\n", error.what());
        return 1;
    }
}

Child StartRelay(const std::string& socketPath, int receivers, const RelaySizes& sizes)
{
    return Child::Spawn({ SelfExecutable(), kRelayMode, socketPath, std::to_string(receivers),
        std::to_string(sizes.request), std::to_string(sizes.delivery), std::to_string(sizes.ack) });
}

RelaySender::RelaySender(const std::string& socketPath, const RelaySizes& sizes)
    : m_fd(ConnectUnixWhenReady(socketPath, 10))
    , m_request(AtLeastHeader(sizes.request))
    , m_ack(sizes.ack)
{
    WriteFully(m_fd, &kSenderHello, 1);
}

RelaySender::~RelaySender()
{
    CloseFd(m_fd);
}

// The header is rewritten into the reused buffer; the rest of the request stays zero.
void RelaySender::RoundTrip(const RelayMessage& message)
{
    PutHeader(m_request, message);
    WriteFully(m_fd, m_request.data(), m_request.size());
    if (!ReadFully(m_fd, m_ack.data(), m_ack.size()))
        throw std::runtime_error("relay hung up");
}

RelayReceiver::RelayReceiver(const std::string& socketPath, const RelaySizes& sizes)
    : m_fd(ConnectUnixWhenReady(socketPath, 10))
    , m_delivery(AtLeastHeader(sizes.delivery))
{
    WriteFully(m_fd, &kReceiverHello, 1);
}

RelayReceiver::~RelayReceiver()
{
    CloseFd(m_fd);
}

bool RelayReceiver::Receive(RelayMessage& message)
{
    // The buffer must match the relay's delivery size so that each read takes exactly one message.
    if (!ReadFully(m_fd, m_delivery.data(), m_delivery.size()))
        return false;
    std::memcpy(&message.sequence, m_delivery.data(), 8);
    std::memcpy(&message.sentNs, m_delivery.data() + 8, 8);
    return true;
}

}
