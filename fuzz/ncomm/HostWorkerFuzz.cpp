// Feeds arbitrary bytes to a messaging host's worker, as a hostile client
// would send them. When the first byte is even the input is put behind a
// valid preamble and handshake, so that the fuzzer spends its time on
// requests rather than on the preamble check.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/io/MemoryChannel.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/ncomm/NCUtils.h>

using namespace kqfoundation;

namespace {

// Reads come from the input; writes are dropped.
class InputChannel final : public io::IKQChannel {
public:
    InputChannel(const unsigned char* bytes, std::size_t size) : m_bytes(bytes), m_size(size) { }
    std::size_t Read(void* buffer, std::size_t size) override
    {
        std::size_t count = std::min(size, m_size - m_position);
        if (count == 0)
            return 0;
        std::memcpy(buffer, m_bytes + m_position, count);
        m_position += count;
        return count;
    }
    std::size_t Write(const void*, std::size_t size) override { return size; }
    void Close() override { }
    int OSHandle() const override { return -1; }

private:
    const unsigned char* m_bytes;
    std::size_t m_size;
    std::size_t m_position = 0;
};

class Answering final : public ncomm::INCHost::IDelegate {
public:
    data::IKQString* Id() override { return KQSTR("Fuzz"); }
    void Execute(ncomm::INCHost::IRequest* request) override
    {
        // Touch what a real delegate would: the parameters and the results.
        request->Results()->Set(KQSTR("count"), data::IKQNumber::Int(request->Params()->Count()));
        if (request->Call()->Equals(KQSTR("progress")))
            request->SetProgress(KQSTR("half"), 0.5);
    }
    void NCommError(base::IKQException&) override { }
};

std::vector<unsigned char> ValidPrefix()
{
    base::AutoReleasePoolScope pool;
    Ref<io::MemoryChannel> memory = AdoptRef(io::MemoryChannel::Create());
    const unsigned char preamble[8] = { 'K', 'Q', 'N', 'C', 0, 0, 1, 0x2C };
    memory->Write(preamble, sizeof preamble);
    io::IKQSerializer* serializer = io::IKQSerializer::ZV4Serializer(memory, memory);
    serializer->Serialize(ncomm::NCUtils::HandshakeInfo());
    return std::vector<unsigned char>(memory->Bytes(), memory->Bytes() + memory->Size());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The host logs every ended connection; at fuzzing speed that is only noise.
    static const bool quiet = (util::KQLog::Default()->SetLogLevel(util::IKQLog::OFF), true);
    (void)quiet;
    static const std::vector<unsigned char> prefix = ValidPrefix();
    static Answering* delegate = new Answering();
    std::vector<unsigned char> input;
    if (size > 0 && data[0] % 2 == 0)
        input.assign(prefix.begin(), prefix.end());
    if (size > 0)
        input.insert(input.end(), data + 1, data + size);
    base::AutoReleasePoolScope pool;
    auto channel = AdoptRef(new InputChannel(input.data(), input.size()));
    ncomm::INCHost::Host(delegate)->Run(channel);
    return 0;
}
