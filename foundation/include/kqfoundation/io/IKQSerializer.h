#pragma once
// The wire form of values: null, booleans, numbers, strings, byte blocks,
// dates, lists and maps, written to one channel and read from another.
//
// Every value is a 32-bit big-endian type id and its payload; integers are
// big-endian, byte sequences are padded to a multiple of 4 bytes:
//
//   0 null        no payload
//   1 int32       signed 32-bit
//   2 bool        unsigned 32-bit, 1 or 0 (any non-zero word reads as true)
//   3 double      the 8 bytes of the IEEE 754 binary64 pattern, high word first
//   4 string      byte count n, n bytes of UTF-8, padding
//   5 byte block  byte count n, n bytes, padding
//   6 list        element count c, c values
//   7 map         entry count c, c pairs of key value and value value
//   8 int64       signed 64-bit, high word first
//   9 date        signed 64-bit milliseconds since 1970-01-01 00:00:00 UTC
//
// Maps are written in their iteration order. Sets are not part of the format.
//
// The reader takes its input from other processes, so what one value may
// make it allocate or recurse is bounded (the limits below); a value beyond a
// bound throws KQLimitExceeded, and the writer refuses to produce one. A
// value that fails half-way is released whole; the input stream is then
// positioned inside it and cannot be resynchronised.

#include <cstdint>

#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::util {
class IKQEncoding;
}

namespace kqfoundation::io {

// A value read or written goes beyond one of the serializer's bounds.
KQ_DECLARE_EXCEPTION(KQLimitExceeded, KQException);

class BufferedReader;
class BufferedWriter;

class IKQSerializer : public IKQType {
public:
    using IKQType::IKQType;

    enum TypeId : uint32_t {
        kNull = 0,
        kInt32 = 1,
        kBool = 2,
        kDouble = 3,
        kString = 4,
        kData = 5,
        kList = 6,
        kMap = 7,
        kInt64 = 8,
        kDate = 9,
    };

    // Bounds of one value. Legitimate messages (events, update manifests of
    // several MiB) stay far below them.
    // Bytes of one string's UTF-8 form.
    static constexpr uint32_t kMaxStringBytes = 64u << 20;
    // Bytes of one byte block.
    static constexpr uint32_t kMaxDataBytes = 64u << 20;
    // Elements of one list, entries of one map.
    static constexpr uint32_t kMaxElements = 1u << 24;
    // Lists and maps nested inside each other (the outermost one is level 1).
    static constexpr int kMaxDepth = 256;
    // A map is sized for at most this many entries before they arrive, so
    // that a count that lies reserves next to nothing.
    static constexpr uint32_t kMaxPresize = 1024;

    // Writes one value (recursively) to the output channel; nothing is
    // flushed. KQNullPtr for a null value (also inside a list or map),
    // KQIllegalArgument "KQSerialize unknown Type: %@" for an object of no
    // listed kind. When the value cannot be written whole and the output is a
    // buffered writer still holding all of it, nothing of it is written.
    virtual IKQSerializer* Serialize(IKQType* value) = 0;
    // Reads exactly one value (recursively); autoreleased. Lists and maps
    // come back mutable. KQEndOfFile "<End Of File>" when the input ends
    // inside the value, KQException "%s: Unknown type id: %d" for an unknown
    // id, KQIllegalArgument "decode failed" for a string cut off inside a
    // UTF-8 sequence, KQLimitExceeded beyond a bound.
    virtual IKQType* Deserialize() = 0;
    // Flushes the output channel: a message is complete on the wire only then.
    virtual void Flush() = 0;

    // A serializer reading from `in` and writing to `out` (KQNullPtr when
    // either is null). Autoreleased; retains both channels and never closes
    // them. One thread at a time.
    static IKQSerializer* ZV4Serializer(IKQChannel* in, IKQChannel* out);
};

class Serializer final : public IKQSerializer {
public:
    Serializer(IKQChannel* in, IKQChannel* out);
    ~Serializer() override;

    IKQSerializer* Serialize(IKQType* value) override;
    IKQType* Deserialize() override;
    void Flush() override;

private:
    void WriteValue(IKQType* value, int depth);
    void WriteString(data::IKQString* string);
    void WriteData(data::IKQData* data);
    void WriteNumber(data::IKQNumber* number);
    void WriteList(data::IKQList* list, int depth);
    void WriteMap(data::IKQMap* map, int depth);
    // Room in the output buffer for `size` bytes, or null (see BufferedWriter::Claim).
    unsigned char* Claim(std::size_t size);
    void WriteBytes(const void* bytes, std::size_t size);
    void WriteWord(uint32_t word);
    void WriteLong(uint64_t value);
    void WritePadding(std::size_t size);

    // Each returns an owned reference.
    IKQType* ReadValue(int depth);
    IKQType* ReadValue(uint32_t id, int depth);
    IKQType* ReadString();
    // The rest of a string whose byte count has been read; `consumed` holds
    // its padded bytes when they have been taken from the buffer already.
    IKQType* FinishString(uint32_t size, const unsigned char* consumed);
    // The key of a map entry; `position` is the entry's place in its map.
    IKQType* ReadKey(int depth, uint32_t position);
    IKQType* ReadData();
    IKQType* ReadList(int depth);
    IKQType* ReadMap(int depth);
    void ReadBytes(void* bytes, std::size_t size);
    uint32_t ReadWord();
    uint32_t ReadWordUnbuffered();
    uint64_t ReadLong();

    Ref<IKQChannel> m_in;
    Ref<IKQChannel> m_out;
    Ref<util::IKQEncoding> m_encoding;
    // The same channels when they are our buffered ones, for inline access.
    BufferedReader* m_bufferedIn;
    BufferedWriter* m_bufferedOut;

    // Map keys are mostly the same few short names, message after message.
    // ASCII keys of up to kMaxCachedKey bytes come from a process-wide table
    // of immortal strings; once that table is full, recently read ones are
    // kept here and shared (strings are immutable) instead of being made again.
    static constexpr std::size_t kKeyCacheSize = 64;
    static constexpr uint32_t kMaxCachedKey = 32;
    struct CachedKey {
        Ref<data::IKQString> string;
        uint32_t size = 0;
        // A key from the process-wide table, handed out without counting.
        bool isShared = false;
        unsigned char bytes[kMaxCachedKey];
    };
    CachedKey m_keys[kKeyCacheSize];
    // Maps of one stream mostly carry the same keys in the same order: the
    // cache entry that held the key at each of the first positions of the
    // last map read is tried first, before hashing.
    static constexpr uint32_t kRememberedPositions = 16;
    uint8_t m_keyAt[kRememberedPositions] = {};
};

}
