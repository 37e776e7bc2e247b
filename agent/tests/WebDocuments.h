#pragma once
// What the test web servers (nginx, lighttpd) share: publishing a document
// into their folder, and reading their logs.

#include <string>

namespace kqtest {

// Writes `bytes` as `root` + `path` (folders made as needed) through a new
// file and a rename, so a request never sees half a document. Each
// publication gets a modification time of its own: the servers' ETags are
// made of size and time in seconds, and a changed document must change its
// ETag.
void PublishDocument(const std::string& root, const std::string& path, const std::string& bytes);

// The file's bytes, or "" when it cannot be read (a log not written yet).
std::string ReadFileOrEmpty(const std::string& path);

}
