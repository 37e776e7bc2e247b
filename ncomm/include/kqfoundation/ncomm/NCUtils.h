#pragma once
// Connection set-up shared by both ends: the 8-byte preamble ("KQNC" and the
// protocol number 300, big-endian) and the handshake maps. Each side writes
// before it reads, so neither waits for the other.

#include <cstdint>

#include <kqfoundation/Forward.h>

namespace kqfoundation::io {
class IKQSerializer;
}

namespace kqfoundation::ncomm {

class NCUtils {
public:
    static constexpr int32_t kProtocol = 300;

    // Writes our preamble, reads and checks the peer's; returns a serializer
    // over the two channels (autoreleased). IKQException "Bad ncomm stream
    // (missing 'KQNC' tag)" or "Connection handshake failed (protocol: %d)".
    static io::IKQSerializer* Connect(io::IKQChannel* in, io::IKQChannel* out);
    // Connect's two halves, for a host that reads only once input is there.
    static void SendPreamble(io::IKQChannel* out);
    static void CheckPreamble(io::IKQChannel* in);
    // {"version": 300, "protocol": 300, "client-id": "<executable>-<pid>", "pid": pid} (autoreleased).
    static data::IKQMap* HandshakeInfo();
    // Sends `info`, returns the peer's map; IKQException "Bad handshake: %@" otherwise.
    static data::IKQMap* DoHandshake(io::IKQSerializer* serializer, data::IKQMap* info);
    // DoHandshake's second half: the peer's map.
    static data::IKQMap* ReceiveHandshake(io::IKQSerializer* serializer);
};

}
