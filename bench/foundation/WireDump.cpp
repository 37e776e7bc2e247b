// Writes a large, fixed mix of serialized values to two files: their first
// encoding, and the encoding of what decoding that gave. Run by two builds
// of the library, equal files show that a change kept the wire bytes.
//
//   kqfoundation_wire_dump <first-encoding-file> <re-encoding-file> [maps]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/io/MemoryChannel.h>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

// A fixed sequence, the same in every build.
class Numbers {
public:
    // Advances a 64-bit linear congruential state and returns bits 33 to 63 of it, so every result
    // lies in 0 to 2^31-1.
    uint32_t Next()
    {
        m_state = m_state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(m_state >> 33);
    }
    // The result is in 0 to bound-1; for example, Below(8) == 0 holds about one draw in eight.
    uint32_t Below(uint32_t bound) { return Next() % bound; }

private:
    // A fixed seed, so each run of the program draws the same sequence and builds the same values.
    uint64_t m_state = 0x5EED;
};

const char* const kKeys[] = { "type", "scope", "appid", "extensionid", "data", "sessionid", "status", "message",
    "etag", "a", "", "k\xc3\xa9y", "a-key-longer-than-thirty-two-bytes-long", "id" };

// Text of a chosen kind, made in one of the ways strings are made.
IKQString* Text(Numbers& numbers)
{
    std::vector<unsigned short> units;
    // One string in eight is long, 200 to 899 units; the rest are 0 to 39 units, possibly empty.
    std::size_t length = numbers.Below(8) == 0 ? 200 + numbers.Below(700) : numbers.Below(40);
    // Kinds 0, 4 and 5 stay printable ASCII; kinds 1 to 3 replace some units with other ranges.
    uint32_t kind = numbers.Below(6);
    for (std::size_t index = 0; index < length; ++index) {
        // At every position, pick and the printable unit are drawn before any replacement draw, so
        // the order of draws is fixed for each branch.
        uint32_t pick = numbers.Below(100);
        unsigned short unit = static_cast<unsigned short>(' ' + numbers.Below(95));
        if (kind == 1 && pick < 10)
            unit = static_cast<unsigned short>(0x80 + numbers.Below(0x80)); // Latin-1
        else if (kind == 2 && pick < 10)
            unit = static_cast<unsigned short>(0x100 + numbers.Below(0xD700)); // other BMP
        else if (kind == 3 && pick < 5)
            unit = static_cast<unsigned short>(0xD800 + numbers.Below(0x800)); // surrogates, paired or not
        units.push_back(unit);
    }
    // fits stays true only if every unit is below 0x100 and so survives narrowing to one char in
    // the byte string.
    bool fits = true;
    for (unsigned short unit : units)
        fits = fits && unit < 0x100;
    // A further draw picks how the string is built; case 1 falls back to UTF-16 units when some
    // unit does not fit in a byte.
    switch (numbers.Below(4)) {
    case 0:
        return IKQString::String(units.data(), units.size());
    case 1:
        if (fits) {
            std::string bytes(units.begin(), units.end());
            return IKQString::String(bytes.data(), bytes.size(), util::IKQEncoding::ASCII());
        }
        return IKQString::String(units.data(), units.size());
    case 2: {
        IKQMutableString* growing = IKQMutableString::String();
        growing->Append(IKQString::String(units.data(), units.size()));
        return growing;
    }
    default:
        // Through UTF-8 bytes, as text from outside arrives.
        return IKQString::UTF8String(IKQString::String(units.data(), units.size())->UTF8String());
    }
}

IKQType* Value(Numbers& numbers, int depth);

IKQMap* RandomMap(Numbers& numbers, int depth)
{
    IKQMutableMap* map = IKQMutableMap::Map();
    uint32_t count = numbers.Below(9);
    for (uint32_t index = 0; index < count; ++index) {
        // Three keys in four come from kKeys and the rest are random Text; count allows 0 to 8 Set
        // calls.
        IKQString* key = numbers.Below(4) == 0 ? Text(numbers) : KQStringLiteral(kKeys[numbers.Below(std::size(kKeys))]);
        IKQType* value = Value(numbers, depth + 1);
        map->Set(key, value);
    }
    return map;
}

IKQType* Value(Numbers& numbers, int depth)
{
    // Below depth 3, draws 9 to 11 make a map or list whose values are one level deeper; from
    // depth 3 only the nine scalar cases remain, so nesting stops there.
    switch (numbers.Below(depth < 3 ? 12 : 9)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return Text(numbers);
    case 4:
        return IKQNumber::Int(static_cast<int32_t>(numbers.Next()));
    case 5:
        // Dividing by 7 gives doubles with fractional parts.
        return IKQNumber::Double(static_cast<double>(numbers.Next()) / 7.0);
    case 6:
        return IKQBool::Bool(numbers.Below(2) == 0);
    case 7: {
        // 0 to 49 bytes, each the low byte of a draw.
        std::string bytes(numbers.Below(50), '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(numbers.Next());
        return IKQData::Data(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    case 8:
        return IKQNull::Null();
    case 9:
    case 10:
        return RandomMap(numbers, depth);
    default: {
        IKQMutableList* list = IKQMutableList::List();
        uint32_t count = numbers.Below(6);
        for (uint32_t index = 0; index < count; ++index)
            list->Add(Value(numbers, depth + 1));
        return list;
    }
    }
}

std::string Encode(IKQType* value)
{
    // The encoding lands in sink through the buffered writer; the first channel passed to the
    // serializer is a separate empty one.
    io::MemoryChannel* sink = io::MemoryChannel::Channel();
    io::IKQSerializer* serializer
        = io::IKQSerializer::ZV4Serializer(io::MemoryChannel::Channel(), io::IKQBufferedWriter::Writer(sink, 8192));
    // Flush moves what the 8192-byte writer still buffers into sink before its bytes are copied
    // out.
    serializer->Serialize(value)->Flush();
    return std::string(reinterpret_cast<const char*>(sink->Bytes()), sink->Size());
}

IKQType* Decode(const std::string& bytes)
{
    // The bytes are read back through a buffered reader; an empty channel takes the other
    // position.
    io::MemoryChannel* source = io::MemoryChannel::Channel(bytes.data(), bytes.size());
    io::IKQSerializer* serializer
        = io::IKQSerializer::ZV4Serializer(io::IKQBufferedReader::Reader(source, 8192), io::MemoryChannel::Channel());
    return serializer->Deserialize();
}

bool WriteFile(const char* path, const std::string& bytes)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, and both the write and the close must succeed.
    return std::fclose(file) == 0 && written;
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <first-encoding-file> <re-encoding-file> [maps]\n", argv[0]);
        return 2;
    }
    // A count that is not a number reads as 0, which writes two empty files.
    int maps = argc > 3 ? std::atoi(argv[3]) : 20000;
    base::AutoReleasePoolScope root;
    Numbers numbers;
    std::string first;
    std::string again;
    for (int index = 0; index < maps; ++index) {
        // Each map's objects are released at the end of its own iteration rather than held for the
        // whole run.
        base::AutoReleasePoolScope pool;
        std::string bytes = Encode(RandomMap(numbers, 0));
        // first concatenates the encodings with no separator, so only whole-file comparison is
        // meaningful.
        first += bytes;
        // again receives the encoding of each decoded value, so it matches first byte for byte
        // when decoding and re-encoding keep the wire form.
        again += Encode(Decode(bytes));
    }
    if (!WriteFile(argv[1], first) || !WriteFile(argv[2], again)) {
        std::perror("write");
        return 1;
    }
    std::printf("%zu bytes, %zu bytes\n", first.size(), again.size());
    return 0;
}
