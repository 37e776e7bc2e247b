#pragma once
// The files of desktop entries: finding them below a folder and reading one.

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::pellum::platform {

// The paths, relative to `folder`, of the regular files named "*.desktop"
// below it, in byte order. Folders reached through symbolic links are
// entered too, except one that is already being walked (a loop); what
// cannot be read is left out.
std::vector<std::string> ListEntryFiles(const std::string& folder);

// The content of the regular file at `path` (links followed) when it has
// at most `limit` bytes. False for anything else: no such file, not a
// regular file (a FIFO or device is never opened for reading and cannot
// block), unreadable, or larger.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& text);

}
