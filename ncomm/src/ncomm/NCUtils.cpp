/*
 * Sets up an ncomm stream: each side writes an eight-byte preamble (a four-byte tag, then the
 * protocol number big-endian), then reads and checks the peer's, and both channels are wrapped in
 * a serializer. Over that serializer one map is sent and one received as the handshake.
 * HandshakeInfo builds the local map from the process id and the executable's file name. Connect
 * must come before DoHandshake, since the handshake maps travel through the serializer that
 * Connect returns.
 */
#include <kqfoundation/ncomm/NCUtils.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <cstring>

#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQChannel.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/system/IKQEnvironment.h>

namespace kqfoundation::ncomm {

namespace {

constexpr unsigned char kPreamble[8] = { 'K', 'Q', 'N', 'C', 0x00, 0x00, 0x01, 0x2C };
// Ties the last four preamble bytes, read big-endian, to kProtocol at compile time.
static_assert(((kPreamble[4] << 24) | (kPreamble[5] << 16) | (kPreamble[6] << 8) | kPreamble[7]) == NCUtils::kProtocol);

}

io::IKQSerializer* NCUtils::Connect(io::IKQChannel* in, io::IKQChannel* out)
{
    // Sending before reading lets both ends call Connect at once; if each read first, both would
    // wait for the other.
    SendPreamble(out);
    CheckPreamble(in);
    return io::IKQSerializer::ZV4Serializer(in, out);
}

void NCUtils::SendPreamble(io::IKQChannel* out)
{
    out->Write(kPreamble, sizeof kPreamble);
    out->Flush();
}

void NCUtils::CheckPreamble(io::IKQChannel* in)
{
    unsigned char peer[8];
    in->ReadFully(peer, sizeof peer);
    if (std::memcmp(peer, kPreamble, 4) != 0)
        base::IKQException::Throw("Bad ncomm stream (missing 'KQNC' tag)");
    // Rebuilds the big-endian int32 from bytes 4 to 7, the same layout the static_assert checks.
    int32_t protocol = static_cast<int32_t>((uint32_t(peer[4]) << 24) | (uint32_t(peer[5]) << 16) | (uint32_t(peer[6]) << 8) | peer[7]);
    if (protocol != kProtocol)
        base::IKQException::Throw("Connection handshake failed (protocol: %d)", protocol);
}

data::IKQMap* NCUtils::HandshakeInfo()
{
    system::IKQEnvironment* environment = system::IKQEnvironment::Instance();
    int pid = environment->ProcessId();
    data::IKQString* executable = io::IKQPath::Filename(environment->MainExecutable());
    data::IKQMutableMap* info = data::IKQMutableMap::Map(4);
    info->Set(KQSTR("version"), data::IKQNumber::Int(kProtocol));
    info->Set(KQSTR("protocol"), data::IKQNumber::Int(kProtocol));
    info->Set(KQSTR("client-id"), data::IKQString::Format("%@-%d", executable, pid));
    info->Set(KQSTR("pid"), data::IKQNumber::Int(pid));
    return info;
}

data::IKQMap* NCUtils::DoHandshake(io::IKQSerializer* serializer, data::IKQMap* info)
{
    serializer->Serialize(info);
    serializer->Flush();
    return ReceiveHandshake(serializer);
}

data::IKQMap* NCUtils::ReceiveHandshake(io::IKQSerializer* serializer)
{
    IKQType* peer = serializer->Deserialize();
    auto* map = dynamic_cast<data::IKQMap*>(peer);
    if (!map)
        base::IKQException::Throw("Bad handshake: %@", peer);
    return map;
}

}
