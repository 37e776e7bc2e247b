#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>

#include "pkg/Forward.h"

namespace pkg {

// A name in the file system. Released through release().
class IPkgFSFileName {
public:
    virtual void release() = 0;
    virtual const std::string& getPath() const = 0;

protected:
    virtual ~IPkgFSFileName() = default;
};

// The byte-stream side of an open file. Every failure throws a
// PackageIOException (38..44). Not thread-safe: one user at a time.
class IPkgFSFileCommon {
public:
    virtual void release() = 0;

    // Reads up to size bytes; returns how many were read (0 at the end).
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // Writes every byte or throws 29.
    virtual void write(const void* buffer, std::size_t size) = 0;
    virtual void seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() = 0;
    virtual void flush() = 0;
    // False for pipes and terminals.
    virtual bool canSeek() = 0;
    // The current length of the file (needs canSeek()).
    virtual std::uint64_t size() = 0;
    virtual bool isReadable() const = 0;
    virtual bool isWritable() const = 0;
    virtual void close() = 0;

protected:
    virtual ~IPkgFSFileCommon() = default;
};

// An open file with a name (the name may be empty for adopted handles).
class IPkgFSFile : public IPkgFSFileCommon {
public:
    virtual void truncate(std::uint64_t length) = 0;
    virtual SPRefType<IPkgFSFileName> getFileName() = 0;
};

// The file system the library works through. The process-wide instance is
// BasePkgFileSystem::instance().
class IPkgFileSystem {
public:
    virtual SPRefType<IPkgFSFileName> makeFileName(const std::string& path) = 0;
    // Opens with a standard open mode (see stdioModeFor); throws 38 or 23.
    virtual SPRefType<IPkgFSFile> openFile(SPRefType<IPkgFSFileName> name, std::ios::openmode mode) = 0;
    // A new, empty temporary file opened for reading and writing; removed
    // when the returned object goes away. Throws 48 or 39.
    virtual SPRefType<IPkgFSFile> createTempFile() = 0;
    // The folder temporary files go to, empty when there is none.
    virtual std::string getTempFolder() = 0;
    virtual bool fileExists(const std::string& path) = 0;
    virtual bool isDirectory(const std::string& path) = 0;
    // Replaces `to` by `from` in one step (both in the same folder).
    virtual void renameFile(const std::string& from, const std::string& to) = 0;
    virtual void removeFile(const std::string& path) = 0;

protected:
    virtual ~IPkgFileSystem() = default;
};

// The stdio mode for an open mode, after removing ate and binary:
// out and out|trunc -> "wb"; in -> "rb"; in|out -> "r+b"; in|out|trunc -> "w+b".
// Anything else throws error 23 with the diagnostic "Illegal open mode: <n>".
const char* stdioModeFor(std::ios::openmode mode);

} // namespace pkg
