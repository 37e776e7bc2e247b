// The binary serializer against msgpack-cxx: an event map as the agent sees
// them, and a list of 1000 of them, written to memory and read back.
//
// Both sides do the same work per iteration: encode the value tree into a
// memory buffer, then decode the bytes into a new value tree (ours: reference-
// counted values released by an autorelease pool; msgpack: its object tree in
// a zone).

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <kqfoundation/kqfoundation.h>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

// Number of events in the list payload, the same for both serializers.
constexpr int kListSize = 1000;

const char kXml[] = "<event><name>documentOpened</name><path>/Users/someone/Documents/poster.psd</path>"
                    "<width>2400</width><height>3600</height><mode>rgb</mode></event>";
// sizeof counts the terminating NUL, hence the minus one; the assert keeps the XML text between
// 140 and 160 characters.
static_assert(sizeof kXml - 1 >= 140 && sizeof kXml - 1 <= 160);

// Shared by both encoders, so each side serializes identical content.
struct EventFields {
    std::string type = "com.talvo.event.documentOpened";
    int scope = 0;
    std::string appid = "PHXS";
    std::string extensionid = "com.talvo.extension.panel";
    std::string data = kXml;
    std::string sessionid = "5f0c2a9e-3b7d-4e61-9a0f-1c2d3e4f5a6b";
};

// Varies two fields per index: index 14 gives a session id starting with '4' and scope 2, so list
// entries are not all identical.
EventFields Fields(int index)
{
    EventFields fields;
    fields.sessionid[0] = static_cast<char>('0' + index % 10);
    fields.scope = index % 3;
    return fields;
}

// --- Ours ---

IKQMap* OurEvent(const EventFields& fields)
{
    // Sized for the six keys set below, the same keys and order PackEvent writes.
    IKQMutableMap* event = IKQMutableMap::Map(6);
    event->Set(KQSTR("type"), IKQString::UTF8String(fields.type.c_str()));
    event->Set(KQSTR("scope"), IKQNumber::Int(fields.scope));
    event->Set(KQSTR("appid"), IKQString::UTF8String(fields.appid.c_str()));
    event->Set(KQSTR("extensionid"), IKQString::UTF8String(fields.extensionid.c_str()));
    event->Set(KQSTR("data"), IKQString::UTF8String(fields.data.c_str()));
    event->Set(KQSTR("sessionid"), IKQString::UTF8String(fields.sessionid.c_str()));
    return event;
}

IKQType* OurList()
{
    IKQMutableList* list = IKQMutableList::List();
    for (int index = 0; index < kListSize; ++index)
        list->Add(OurEvent(Fields(index)));
    return list;
}

// One channel in memory with a buffered writer and reader over it, as the
// messaging layer uses them over a pipe.
class OurPipe {
public:
    // Members initialize in declaration order, and the writer, reader and serializer all use
    // m_channel.Get(), so m_channel must stay declared first.
    OurPipe()
        : m_channel(AdoptRef(io::MemoryChannel::Create()))
        , m_writer(io::IKQBufferedWriter::Writer(m_channel.Get(), 8192))
        , m_reader(io::IKQBufferedReader::Reader(m_channel.Get(), 8192))
        , m_serializer(io::IKQSerializer::ZV4Serializer(m_reader.Get(), m_writer.Get()))
    {
    }

    void Encode(IKQType* value)
    {
        // Clearing first leaves only this message in the channel, so Size reports one message's
        // wire length.
        m_channel->Clear();
        m_serializer->Serialize(value)->Flush();
    }
    // Reads from the start of the channel, so it depends on an earlier Encode having filled it.
    IKQType* Decode()
    {
        m_channel->Rewind();
        return m_serializer->Deserialize();
    }
    std::size_t Size() const { return m_channel->Size(); }

private:
    Ref<io::MemoryChannel> m_channel;
    Ref<io::IKQBufferedWriter> m_writer;
    Ref<io::IKQBufferedReader> m_reader;
    Ref<io::IKQSerializer> m_serializer;
};

// The value is held by a Ref so it outlives the setup pool; the pipe is encoded once during setup
// so decode-only runs have bytes to read and Size is set before the loop.
void RunOurs(benchmark::State& state, IKQType* (*make)(), bool encode, bool decode)
{
    Ref<IKQType> value;
    std::unique_ptr<OurPipe> pipe;
    {
        base::AutoReleasePoolScope setup;
        value = make();
        pipe = std::make_unique<OurPipe>();
        pipe->Encode(value.Get());
    }
    // One pool per message, as a worker thread has one per request (the
    // thread's own pool, entered and left again).
    for (auto _ : state) {
        // A per-iteration pool releases the decoded tree and any encoding temporaries each time,
        // so memory does not grow over the run.
        base::AutoReleasePoolScope iteration;
        if (encode)
            pipe->Encode(value.Get());
        if (decode)
            benchmark::DoNotOptimize(pipe->Decode());
    }
    // Throughput uses the size of one message: 1000 iterations of a 300-byte message report 300000
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pipe->Size()));
    state.counters["wire_bytes"] = static_cast<double>(pipe->Size());
}

// Adapts OurEvent to the no-argument factory RunOurs takes, always with index 0.
IKQType* MakeOurEvent()
{
    return OurEvent(Fields(0));
}

// --- msgpack-cxx ---

void PackEvent(msgpack::packer<msgpack::sbuffer>& packer, const EventFields& fields)
{
    // Keys and value types mirror OurEvent, so both sides encode the same six entries.
    packer.pack_map(6);
    packer.pack(std::string("type"));
    packer.pack(fields.type);
    packer.pack(std::string("scope"));
    packer.pack(fields.scope);
    packer.pack(std::string("appid"));
    packer.pack(fields.appid);
    packer.pack(std::string("extensionid"));
    packer.pack(fields.extensionid);
    packer.pack(std::string("data"));
    packer.pack(fields.data);
    packer.pack(std::string("sessionid"));
    packer.pack(fields.sessionid);
}

msgpack::object_handle PeerEvent()
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    PackEvent(packer, Fields(0));
    // The returned handle owns the zone its object points into, so the tree stays valid for as
    // long as the caller keeps the handle.
    return msgpack::unpack(buffer.data(), buffer.size());
}

msgpack::object_handle PeerList()
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_array(kListSize);
    for (int index = 0; index < kListSize; ++index)
        PackEvent(packer, Fields(index));
    return msgpack::unpack(buffer.data(), buffer.size());
}

void RunPeer(benchmark::State& state, msgpack::object_handle (*make)(), bool encode, bool decode)
{
    msgpack::object_handle tree = make();
    msgpack::sbuffer buffer;
    // Packed once before the loop, so decode-only runs have bytes and the size counters are valid.
    msgpack::pack(buffer, tree.get());
    for (auto _ : state) {
        if (encode) {
            // Cleared so the buffer holds only this iteration's bytes and its size stays that of
            // one message.
            buffer.clear();
            msgpack::pack(buffer, tree.get());
        }
        if (decode) {
            // The handle goes out of scope at the end of each iteration, freeing its zone, the
            // counterpart of the per-iteration pool on our side.
            msgpack::object_handle decoded = msgpack::unpack(buffer.data(), buffer.size());
            benchmark::DoNotOptimize(decoded.get());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
    state.counters["wire_bytes"] = static_cast<double>(buffer.size());
}

}

// Each case runs for our serializer and then for msgpack with the same flags, so the rows pair up
// directly.
BENCHMARK_CAPTURE(RunOurs, Event_EncodeDecode, MakeOurEvent, true, true);
BENCHMARK_CAPTURE(RunPeer, Event_EncodeDecode_msgpack, PeerEvent, true, true);
BENCHMARK_CAPTURE(RunOurs, List1000_EncodeDecode, OurList, true, true);
BENCHMARK_CAPTURE(RunPeer, List1000_EncodeDecode_msgpack, PeerList, true, true);

// Encode-only and decode-only rows separate the two costs that the combined rows above add
// together.
BENCHMARK_CAPTURE(RunOurs, Event_Encode, MakeOurEvent, true, false);
BENCHMARK_CAPTURE(RunPeer, Event_Encode_msgpack, PeerEvent, true, false);
BENCHMARK_CAPTURE(RunOurs, Event_Decode, MakeOurEvent, false, true);
BENCHMARK_CAPTURE(RunPeer, Event_Decode_msgpack, PeerEvent, false, true);
BENCHMARK_CAPTURE(RunOurs, List1000_Encode, OurList, true, false);
BENCHMARK_CAPTURE(RunPeer, List1000_Encode_msgpack, PeerList, true, false);
BENCHMARK_CAPTURE(RunOurs, List1000_Decode, OurList, false, true);
BENCHMARK_CAPTURE(RunPeer, List1000_Decode_msgpack, PeerList, false, true);
