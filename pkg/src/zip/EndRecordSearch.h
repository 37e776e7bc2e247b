#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkg/IPkgFileSystem.h"

namespace pkg::zip {

// Reads up to `count` bytes at `offset`; returns how many were read.
std::size_t readFileAt(IPkgFSFileCommon& file, std::uint64_t offset, void* target, std::size_t count);

// Offsets of end signatures whose record's comment length reaches exactly
// the end of the file, nearest the end first, at most `limit` of them. Only
// the last 64 KiB and 22 bytes can hold one: a comment is at most 65535
// bytes. Throws 10 on a short read.
std::vector<std::uint64_t> findExactEndRecords(IPkgFSFileCommon& file, std::uint64_t fileSize, std::size_t limit);

// The last end signature with room for a whole record behind it, searched
// backwards through the whole file in 4096-byte blocks that overlap by three
// bytes (so that a signature split between two blocks is seen). Throws 11
// when there is none, 10 on a short read.
std::uint64_t findLastEndSignature(IPkgFSFileCommon& file, std::uint64_t fileSize);

} // namespace pkg::zip
