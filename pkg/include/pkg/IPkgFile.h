#pragma once

#include <cstdint>
#include <ios>

#include "pkg/IPkgEntry.h"

namespace pkg {

class IPkgFile : public virtual IPkgEntry {
public:
    // std::ios::in: an input stream over the data (raw: the stored bytes
    // without inflating). std::ios::out: an output stream replacing the data
    // (needs an update; raw output is not supported).
    virtual SPRefType<IPkgStream> open(std::ios::openmode mode, bool raw) = 0;
    // The uncompressed size; throws 7 when it does not fit 32 bits.
    virtual unsigned getSize() const = 0;
    virtual long long getSize64() const = 0;
    virtual long long getCompressedSize() const = 0;
    virtual unsigned getCRC32() const = 0;
    // Announce the size and CRC-32 of data about to be written, so that its
    // local header can be final from the start (and carry Zip64 sizes when
    // the size needs them).
    virtual void setExpectedSize(long long size) = 0;
    virtual void setExpectedCRC32(unsigned crc) = 0;
};

class IPkgDirectory : public virtual IPkgEntry {
public:
    // Paths relative to this directory.
    virtual SPRefType<IPkgFile> getFile(const std::string& path, bool create) = 0;
    virtual SPRefType<IPkgDirectory> getDirectory(const std::string& path, bool create) = 0;
    virtual bool entryExists(const std::string& path) = 0;
};

} // namespace pkg
