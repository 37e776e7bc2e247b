#pragma once

#include <cstdint>
#include <string>

#include "TestSupport.h"

namespace pkg::test {

// Appends the `bytes` low bytes of `value`, least significant first.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes);

// Inserts a Zip64 end record and locator in front of the end record of an
// archive made by `builder`, and puts the Zip64 marker into the end
// record's counts.
struct Zip64Options {
    std::uint64_t totalEntries = 0;
    std::uint64_t recordOffset = UINT64_MAX;  // default: where it is put
    bool corruptRecordSignature = false;
};
std::string withZip64(std::string bytes, const ArchiveBuilder& builder, const Zip64Options& options);

// A Zip64 extended-information extra field holding the given values.
std::string zip64Extra(std::initializer_list<std::uint64_t> values);

} // namespace pkg::test
