#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkg/Forward.h"
#include "TargetFolder.h"

namespace pkg::extract {

// Copies one entry's data from its open stream into its file with the checks
// every extraction makes: exactly the declared number of bytes, then one
// read more so that the stream checks the end of the data and its CRC-32,
// then the stream is closed. `chunkDone` hears of every chunk written and
// may throw to stop the copy. Failures come out as the library's exceptions.
void copyEntryData(IPkgStream& stream, platform::TargetFolder::OutputFile& output, const std::string& name,
                   std::uint64_t size, std::vector<char>& buffer, const std::function<void(std::size_t)>& chunkDone);

} // namespace pkg::extract
