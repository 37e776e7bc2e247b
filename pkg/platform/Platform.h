#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

// The library's only contact with the operating system beyond standard C
// and C++. Functions report failure through their result and errno text;
// callers turn that into the library's exceptions.
namespace pkg::platform {

// The text of the last system error.
std::string lastErrorText();

std::uint32_t processId();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache; empty when
// neither can be found.
std::string userCacheFolder();
// Makes a folder and its missing parents (mode 0700 for new ones).
bool makeFolders(const std::string& path);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);

// Creates a new file (fails when it exists) for reading and writing,
// readable by the owner only.
std::FILE* createExclusive(const std::string& path);
bool truncateFile(std::FILE* file, std::uint64_t length);
// True for regular files and block devices (pipes and terminals cannot seek).
bool isSeekable(std::FILE* file);

} // namespace pkg::platform

namespace pkg::platform {
// The length of an open file, -1 on failure.
std::int64_t fileSize(std::FILE* file);
} // namespace pkg::platform

namespace pkg::platform {
// True when both paths name the same existing file.
bool sameFile(const std::string& first, const std::string& second);
} // namespace pkg::platform
