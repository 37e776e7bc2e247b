#pragma once
// Test archives: ZIP files with exactly the entry names given (also hostile
// ones such as "../x"), written by python3's zipfile.

#include <string>
#include <utility>
#include <vector>

namespace kqtest {

using ArchiveEntries = std::vector<std::pair<std::string, std::string>>;

// The archive's bytes; a name ending in "/" is a folder entry.
std::string MakeZip(const ArchiveEntries& entries);

}
