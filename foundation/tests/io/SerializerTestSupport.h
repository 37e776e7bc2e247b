#pragma once
// Encoding to and decoding from hex text, for one-line wire cases.

#include <string>

#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/io/MemoryChannel.h>

#include "TestSupport.h"

namespace kqtest {

// Bytes as hex, a blank between 4-byte words: "00000004 00000003 61626300".
inline std::string Hex(const unsigned char* bytes, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t index = 0; index < size; ++index) {
        if (index > 0 && index % 4 == 0)
            text += ' ';
        text += kDigits[bytes[index] >> 4];
        text += kDigits[bytes[index] & 15];
    }
    return text;
}

inline std::string Hex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The bytes of hex text; blanks are ignored.
inline std::string Bytes(const std::string& hex)
{
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return bytes;
}

// The serialized bytes of a value, through a buffered writer.
inline std::string Encode(kqfoundation::IKQType* value)
{
    using namespace kqfoundation::io;
    MemoryChannel* sink = MemoryChannel::Channel();
    IKQSerializer* serializer = IKQSerializer::ZV4Serializer(MemoryChannel::Channel(), IKQBufferedWriter::Writer(sink, 8192));
    serializer->Serialize(value)->Flush();
    return std::string(reinterpret_cast<const char*>(sink->Bytes()), sink->Size());
}

inline std::string EncodeHex(kqfoundation::IKQType* value)
{
    return Hex(Encode(value));
}

// One value read from the bytes through a buffered reader (autoreleased).
inline kqfoundation::IKQType* Decode(const std::string& bytes, long bufferSize = 8192)
{
    using namespace kqfoundation::io;
    MemoryChannel* source = MemoryChannel::Channel(bytes.data(), bytes.size());
    IKQSerializer* serializer
        = IKQSerializer::ZV4Serializer(IKQBufferedReader::Reader(source, bufferSize), MemoryChannel::Channel());
    return serializer->Deserialize();
}

inline kqfoundation::IKQType* DecodeHex(const std::string& hex)
{
    return Decode(Bytes(hex));
}

}
