#pragma once

#include <string>
#include <string_view>

namespace pkg {

// Package paths: "/"-separated, stored without a leading "/"; directories
// end with "/". These helpers never touch the file system.
namespace PkgPath {

// The lookup key of a path: leading "/" removed.
std::string key(std::string_view path);
// The key of a directory path: as key(), ending with "/" unless empty.
std::string directoryKey(std::string_view path);
// The folder part of a key, ending with "/" ("" for top-level names).
std::string parentOf(std::string_view key);
// Resolves `path` against the folder `base` ("" or ending with "/"):
// a leading "/" starts at the root; "." and empty steps are dropped, ".."
// goes one up. Returns false when ".." climbs above the root.
bool resolve(std::string_view base, std::string_view path, std::string& result);

} // namespace PkgPath

} // namespace pkg
