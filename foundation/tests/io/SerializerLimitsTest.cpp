/*
 * Checks the bounds the serializer keeps while reading and writing. Declared lengths and counts
 * over the limits are refused before any content is read, and announced sizes that never arrive
 * must not be reserved on the heap. Nesting past kMaxDepth is refused both ways, including a list
 * that holds itself, and large legal messages still round-trip. Inputs are written by hand as
 * big-endian 32-bit words: a type code, then a length or count. A channel records heap use at the
 * moment input runs out, which measures what the reader set aside for bytes that never came.
 */
#include "SerializerTestSupport.h"

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>

#if defined(__SANITIZE_ADDRESS__)
// From the address sanitizer's runtime: the bytes its allocator hands out now.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace kqfoundation;
using namespace kqfoundation::data;
using namespace kqfoundation::io;
using kqtest::Bytes;
using kqtest::MessageOf;

namespace {

// The address sanitizer serves allocations from its own allocator, so its own count is used. Other
// builds read glibc's mallinfo2, whose uordblks is the number of bytes in use.
std::size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Serves a fixed input, then notes how much heap is in use when the reader
// asks for more than there is.
class HeapProbeChannel final : public IKQChannel {
public:
    explicit HeapProbeChannel(std::string input) : m_input(std::move(input)) { }
    std::size_t Read(void* buffer, std::size_t size) override
    {
        // Once the input is used up, every read returns 0, and the heap is sampled at that moment.
        // A later zero read overwrites the sample, as does a request for zero bytes.
        std::size_t count = std::min(size, m_input.size() - m_position);
        if (count == 0)
            m_heapAtEnd = HeapInUse();
        std::memcpy(buffer, m_input.data() + m_position, count);
        m_position += count;
        return count;
    }
    // Writes are discarded while reporting full success.
    std::size_t Write(const void*, std::size_t size) override { return size; }
    void Close() override { }
    int OSHandle() const override { return -1; }
    std::size_t HeapAtEnd() const { return m_heapAtEnd; }

private:
    std::string m_input;
    std::size_t m_position = 0;
    std::size_t m_heapAtEnd = 0;
};

// Big-endian: 6 becomes the bytes 00 00 00 06.
std::string Word(uint32_t word)
{
    std::string bytes(4, '\0');
    for (int index = 0; index < 4; ++index)
        bytes[index] = static_cast<char>(word >> (24 - 8 * index));
    return bytes;
}

class SerializerLimitsTest : public kqtest::PoolTest { };

TEST_F(SerializerLimitsTest, LengthsAndCountsBeyondTheBoundsAreRefusedBeforeReading)
{
    // As the messages show, code 4 announces a string, 5 a byte block, and 6 and 7 collections.
    // The limits are 67108864 bytes and 16777216 elements. 0x80000000 is read as unsigned, so it
    // is 2147483648 elements, not a negative count.
    struct Row {
        std::string message;
        std::string expected;
    } rows[] = {
        { MessageOf<KQLimitExceeded>([] { kqtest::Decode(Word(4) + Word(IKQSerializer::kMaxStringBytes + 1)); }),
            "KQSerialize: a string of 67108865 bytes exceeds the limit of 67108864 bytes" },
        { MessageOf<KQLimitExceeded>([] { kqtest::Decode(Word(5) + Word(0xFFFFFFFF)); }),
            "KQSerialize: a byte block of 4294967295 bytes exceeds the limit of 67108864 bytes" },
        { MessageOf<KQLimitExceeded>([] { kqtest::Decode(Word(6) + Word(IKQSerializer::kMaxElements + 1)); }),
            "KQSerialize: a collection of 16777217 elements exceeds the limit of 16777216" },
        { MessageOf<KQLimitExceeded>([] { kqtest::Decode(Word(7) + Word(0x80000000)); }),
            "KQSerialize: a collection of 2147483648 elements exceeds the limit of 16777216" },
        // At the bound the reader goes on, and runs out of input.
        { MessageOf<KQEndOfFile>([] { kqtest::Decode(Word(4) + Word(IKQSerializer::kMaxStringBytes)); }),
            "<End Of File>" },
        { MessageOf<KQEndOfFile>([] { kqtest::Decode(Word(6) + Word(IKQSerializer::kMaxElements)); }),
            "<End Of File>" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.message, row.expected);
}

TEST_F(SerializerLimitsTest, LyingCountsAndLengthsReserveLittle)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's allocator reports no heap use to measure";
#endif
    // Each announces far more than follows; the reader may hold on to what
    // arrived, but not to what was announced.
    const std::string inputs[] = {
        Word(7) + Word(IKQSerializer::kMaxElements),
        Word(6) + Word(IKQSerializer::kMaxElements),
        Word(5) + Word(IKQSerializer::kMaxDataBytes) + std::string(1000, 'x'),
        Word(4) + Word(IKQSerializer::kMaxStringBytes) + std::string(1000, 'x'),
        Word(6) + Word(3) + Word(7) + Word(IKQSerializer::kMaxElements) + Word(7) + Word(IKQSerializer::kMaxElements),
    };
    for (const std::string& input : inputs) {
        base::AutoReleasePoolScope pool;
        Ref<HeapProbeChannel> channel = AdoptRef(new HeapProbeChannel(input));
        IKQSerializer* serializer = IKQSerializer::ZV4Serializer(channel.Get(), MemoryChannel::Channel());
        std::size_t before = HeapInUse();
        EXPECT_THROW(serializer->Deserialize(), KQEndOfFile);
        // A nonzero sample proves the reader really reached the end of input before throwing, so
        // the comparison below measures that moment.
        ASSERT_NE(channel->HeapAtEnd(), 0u);
        EXPECT_LT(channel->HeapAtEnd() - before, std::size_t { 256 * 1024 }) << kqtest::Hex(input.substr(0, 8));
    }
}

TEST_F(SerializerLimitsTest, NestingIsBounded)
{
    // Each level is either a one-element list (6) or a one-entry map (7) whose key is the null
    // word 0 and whose value is the next level. The innermost value is a null, so depth 256 gives
    // exactly kMaxDepth containers.
    auto nested = [](int depth, uint32_t id) {
        std::string bytes;
        for (int level = 0; level < depth; ++level)
            bytes += Word(id) + Word(1) + (id == 7 ? Word(0) : std::string());
        return bytes + Word(0);
    };
    IKQType* deepest = kqtest::Decode(nested(IKQSerializer::kMaxDepth, 6));
    // Walks down kMaxDepth - 1 levels to the innermost list, whose only element is the closing
    // null.
    for (int level = 1; level < IKQSerializer::kMaxDepth; ++level)
        deepest = dynamic_cast<IKQList*>(deepest)->Get(0);
    EXPECT_EQ(dynamic_cast<IKQList*>(deepest)->Get(0), IKQNull::Null());
    EXPECT_EQ(MessageOf<KQLimitExceeded>([&] { kqtest::Decode(nested(IKQSerializer::kMaxDepth + 1, 6)); }),
        "KQSerialize: values nested deeper than 256 levels");
    EXPECT_NO_THROW(kqtest::Decode(nested(IKQSerializer::kMaxDepth, 7)));
    EXPECT_THROW(kqtest::Decode(nested(IKQSerializer::kMaxDepth + 1, 7)), KQLimitExceeded);
    // Far deeper input ends just the same, without exhausting the stack.
    EXPECT_THROW(kqtest::Decode(nested(100000, 6)), KQLimitExceeded);
}

TEST_F(SerializerLimitsTest, TheWriterRefusesWhatTheReaderWouldRefuse)
{
    // Builds kMaxDepth nested lists. Each one costs 8 bytes, its code and its count, including the
    // empty innermost one, so the total is 8 × 256.
    IKQMutableList* outer = IKQMutableList::List();
    IKQMutableList* inner = outer;
    for (int level = 1; level < IKQSerializer::kMaxDepth; ++level) {
        IKQMutableList* next = IKQMutableList::List();
        inner->Add(next);
        inner = next;
    }
    EXPECT_EQ(kqtest::Encode(outer).size(), 8u * IKQSerializer::kMaxDepth);
    // One more level makes 257 and must be refused.
    inner->Add(IKQMutableList::List());
    EXPECT_THROW(kqtest::Encode(outer), KQLimitExceeded);

    // A list that holds itself would otherwise recurse without end.
    IKQMutableList* cycle = IKQMutableList::List();
    cycle->Add(cycle);
    MemoryChannel* sink = MemoryChannel::Channel();
    // Writing goes through an 8192-byte buffered writer. After the throw, Flush shows that no
    // partial bytes of the refused value reached the sink.
    IKQSerializer* serializer = IKQSerializer::ZV4Serializer(sink, IKQBufferedWriter::Writer(sink, 8192));
    EXPECT_THROW(serializer->Serialize(cycle), KQLimitExceeded);
    serializer->Flush();
    EXPECT_EQ(sink->Size(), 0u);
    // Breaks the cycle, so the list no longer holds a reference to itself.
    cycle->Clear();
}

TEST_F(SerializerLimitsTest, MessagesOfSeveralMegabytesPass)
{
    // A 6 MiB text, a 9 MiB block and 100000 numbers, each under its own bound. The single 'b'
    // keeps the text from being one repeated byte.
    std::string text(6 << 20, 'a');
    text[12345] = 'b';
    std::vector<unsigned char> block(9 << 20, 0x5A);
    IKQMutableMap* message = IKQMutableMap::Map();
    message->Set(KQSTR("text"), IKQString::UTF8String(text.data(), text.size()));
    message->Set(KQSTR("block"), IKQData::Data(block.data(), static_cast<int32_t>(block.size())));
    IKQMutableList* many = IKQMutableList::List();
    for (int index = 0; index < 100000; ++index)
        many->Add(IKQNumber::Int(index));
    message->Set(KQSTR("many"), many);
    std::string bytes = kqtest::Encode(message);
    EXPECT_TRUE(message->Equals(kqtest::Decode(bytes)));
    EXPECT_TRUE(message->Equals(kqtest::Decode(bytes, 0)));
}

TEST_F(SerializerLimitsTest, AFailedValueIsReleasedWhole)
{
    // A map whose second value breaks off: what was built is released (the
    // leak checker of the sanitizer builds watches this), and the objects
    // already read are not kept alive by anyone.
    std::string bytes = kqtest::Encode(IKQMap::MapWithArgs(KQSTR("a"), IKQNumber::Long(INT64_C(1) << 40), nullptr));
    // The encoded map becomes the first element of a two-element list. The second element is a
    // one-entry map whose key is the string "b", padded to four bytes. The word 99 then stands
    // where its value is due, and decoding must fail with a KQException.
    bytes = Word(6) + Word(2) + bytes + Word(7) + Word(1) + Word(4) + Word(1) + Word(0x62000000) + Word(99);
    EXPECT_THROW(kqtest::Decode(bytes), base::KQException);
}

}
