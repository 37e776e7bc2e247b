#pragma once
// What makes an install survive a crash: data and folder entries forced to
// disk before a rename publishes them, and renames that never replace.
// Paths are UTF-8. Failures throw the foundation's POSIX error classes.

#include <string>

namespace talvo_kta::platform {

// fsync of every file and folder below `path` (and `path` itself).
void SyncTree(const std::string& path);
// fsync of one folder, so that renames and new entries in it are durable.
void SyncDirectory(const std::string& path);
// Renames `from` to `to` only when `to` does not exist; false (nothing
// changed) when it does.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder: readers see the old or the new content whole.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

}
