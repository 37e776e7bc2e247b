#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pkg/zip/ZipRecords.h"

namespace pkg::zip {

// Reads little-endian values and records from a byte block without ever
// reading past its end. A read that does not fit sets a sticky failure flag,
// reads nothing and leaves the target zeroed; callers check ok() after a run.
class ByteReader {
public:
    ByteReader(const void* data, std::size_t size)
        : m_data(static_cast<const unsigned char*>(data)), m_size(size)
    {
    }

    bool ok() const { return !m_failed; }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_failed ? 0 : m_size - m_position; }

    bool readBytes(void* target, std::size_t count)
    {
        if (!take(count)) {
            std::memset(target, 0, count);
            return false;
        }
        std::memcpy(target, m_data + m_position - count, count);
        return true;
    }

    template <class Record>
    bool readRecord(Record& record)
    {
        if (!readBytes(&record, Record::calcStructSize()))
            return false;
        record.byteswap();
        return true;
    }

    std::uint16_t readU16() { return readValue<std::uint16_t>(); }
    std::uint32_t readU32() { return readValue<std::uint32_t>(); }
    std::uint64_t readU64() { return readValue<std::uint64_t>(); }

    // A view of the next `count` bytes (empty and failed when they do not fit).
    std::string_view readView(std::size_t count)
    {
        if (!take(count))
            return {};
        return {reinterpret_cast<const char*>(m_data + m_position - count), count};
    }

    bool skip(std::size_t count) { return take(count); }

private:
    template <class T>
    T readValue()
    {
        T value{};
        if (!readBytes(&value, sizeof(T)))
            return 0;
        return littleEndian(value);
    }

    bool take(std::size_t count)
    {
        if (m_failed || count > m_size - m_position) {
            m_failed = true;
            return false;
        }
        m_position += count;
        return true;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_failed = false;
};

// Appends little-endian values and records to a byte string.
class ByteWriter {
public:
    explicit ByteWriter(std::string& target) : m_target(target) {}

    template <class Record>
    void writeRecord(Record record)
    {
        record.byteswap();
        m_target.append(reinterpret_cast<const char*>(&record), Record::calcStructSize());
    }

    void writeU16(std::uint16_t value) { writeValue(value); }
    void writeU32(std::uint32_t value) { writeValue(value); }
    void writeU64(std::uint64_t value) { writeValue(value); }
    void writeBytes(std::string_view bytes) { m_target.append(bytes); }

private:
    template <class T>
    void writeValue(T value)
    {
        value = littleEndian(value);
        m_target.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }

    std::string& m_target;
};

} // namespace pkg::zip
