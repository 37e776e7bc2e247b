/*
 * Builds raw byte strings for Zip64 test archives. appendLittleEndian writes fixed-width
 * little-endian integers, and the other two functions are built on it. withZip64 splices a Zip64
 * end record and its locator into an archive described by an ArchiveBuilder and patches the
 * following end record. zip64Extra assembles an extended-information extra field from 64-bit
 * values.
 */
#include "ZipFixtures.h"

namespace pkg::test {

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    // Byte i is taken from bits 8*i upward, so value 0x1234 with bytes 2 appends 0x34 then 0x12;
    // higher bytes of value are dropped.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string withZip64(std::string bytes, const ArchiveBuilder& builder, const Zip64Options& options)
{
    const std::uint64_t directorySize = builder.endOffset - builder.directoryOffset;
    std::string records;
    // The corrupt option flips only the lowest bit of the first signature, so everything after it
    // stays well formed.
    appendLittleEndian(records, options.corruptRecordSignature ? 0x06064b51u : 0x06064b50u, 4);
    appendLittleEndian(records, 44, 8);
    appendLittleEndian(records, 45, 2);
    appendLittleEndian(records, 45, 2);
    appendLittleEndian(records, 0, 4);
    appendLittleEndian(records, 0, 4);
    appendLittleEndian(records, options.totalEntries, 8);
    appendLittleEndian(records, options.totalEntries, 8);
    appendLittleEndian(records, directorySize, 8);
    appendLittleEndian(records, builder.directoryOffset, 8);
    appendLittleEndian(records, 0x07064b50u, 4);
    appendLittleEndian(records, 0, 4);
    // UINT64_MAX means "not set": the locator then points at builder.endOffset, which is where the
    // inserted record begins.
    appendLittleEndian(records, options.recordOffset == UINT64_MAX ? builder.endOffset : options.recordOffset, 8);
    appendLittleEndian(records, 1, 4);
    // Inserting at endOffset shifts the old end record back by records.size(), which is 56 + 20 =
    // 76 bytes.
    bytes.insert(builder.endOffset, records);
    // With endOffset 100 the end record now starts at 176, so its counts at offsets 8 and 10 land
    // at 184 and 186.
    const std::size_t end = builder.endOffset + records.size();
    put16(bytes, end + 8, 0xFFFF);
    put16(bytes, end + 10, 0xFFFF);
    return bytes;
}

std::string zip64Extra(std::initializer_list<std::uint64_t> values)
{
    std::string extra;
    appendLittleEndian(extra, 0x0001, 2);
    // The size field counts only the values, so two values give 16 and a field of 20 bytes in all.
    appendLittleEndian(extra, values.size() * 8, 2);
    for (std::uint64_t value : values)
        appendLittleEndian(extra, value, 8);
    return extra;
}

} // namespace pkg::test
