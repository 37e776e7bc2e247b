// Feeds arbitrary bytes to the serializer's reader, as a hostile peer on a
// pipe would. Findings: a crash, a sanitizer report, a leak, a foreign
// exception, or a broken invariant checked below:
// - the reader gives the same answer through a large and a tiny buffer
//   (the buffered fast paths against the plain ones);
// - a value that was read writes and reads back equal.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <kqfoundation/kqfoundation.h>

using namespace kqfoundation;

namespace {

constexpr int kValuesPerInput = 4;

// Dates are carried as milliseconds and held as seconds; beyond 2^50 ms
// (35 000 years) the double no longer brings the same milliseconds back.
bool HasWideDate(IKQType* value, int depth)
{
    if (depth > io::IKQSerializer::kMaxDepth + 1)
        return false;
    if (auto* date = dynamic_cast<util::IKQDate*>(value))
        return std::fabs(date->GetTime()) * 1000.0 > 0x1p50;
    if (auto* list = dynamic_cast<data::IKQList*>(value)) {
        for (int32_t index = 0; index < list->Count(); ++index) {
            if (HasWideDate(list->Get(index), depth + 1))
                return true;
        }
    }
    if (auto* map = dynamic_cast<data::IKQMap*>(value)) {
        data::IKQMap::Iterator* entries = map->EntryIterator();
        while (entries->HasNext()) {
            data::IKQMap::Pair pair = entries->Next();
            if (HasWideDate(pair.key, depth + 1) || HasWideDate(pair.value, depth + 1))
                return true;
        }
    }
    return false;
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Up to kValuesPerInput values, read until one fails (the end of the input
// included).
struct Reading {
    IKQType* values[kValuesPerInput] = {};
    int count = 0;
    bool failed = false;
};

Reading ReadAll(const uint8_t* bytes, size_t size, long bufferSize)
{
    Reading reading;
    io::MemoryChannel* source = io::MemoryChannel::Channel(bytes, size);
    io::IKQSerializer* serializer
        = io::IKQSerializer::ZV4Serializer(io::IKQBufferedReader::Reader(source, bufferSize), io::MemoryChannel::Channel());
    for (; reading.count < kValuesPerInput; ++reading.count) {
        try {
            reading.values[reading.count] = serializer->Deserialize();
        } catch (const base::IKQException&) {
            reading.failed = true;
            break;
        }
    }
    return reading;
}

IKQType* RoundTrip(IKQType* value)
{
    io::MemoryChannel* channel = io::MemoryChannel::Channel();
    io::IKQSerializer* serializer = io::IKQSerializer::ZV4Serializer(
        io::IKQBufferedReader::Reader(channel, 8192), io::IKQBufferedWriter::Writer(channel, 8192));
    serializer->Serialize(value)->Flush();
    return serializer->Deserialize();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    base::AutoReleasePoolScope pool;
    Reading large = ReadAll(bytes, size, 8192);
    Reading tiny = ReadAll(bytes, size, 3);
    Check(large.count == tiny.count && large.failed == tiny.failed, "same outcome through both buffers");
    for (int index = 0; index < large.count; ++index) {
        IKQType* value = large.values[index];
        Check(value->Equals(tiny.values[index]) && tiny.values[index]->Equals(value), "same value through both buffers");
        if (HasWideDate(value, 0))
            continue;
        IKQType* again = nullptr;
        try {
            again = RoundTrip(value);
        } catch (const io::KQLimitExceeded&) {
            // Text that grows when written again (lone continuation bytes
            // become two-byte characters) may pass the length bound.
            continue;
        }
        Check(value->Equals(again) && again->Equals(value), "written and read back equal");
    }
    return 0;
}
