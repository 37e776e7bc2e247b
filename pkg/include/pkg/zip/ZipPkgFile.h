#pragma once

#include "pkg/IPkgFile.h"
#include "pkg/zip/ZipPkgEntry.h"

namespace pkg::zip {

class ZipPkgStream;

class ZipPkgFile final : public ZipPkgEntry, public virtual BasePkgFile {
public:
    static SPRefType<ZipPkgFile> create(SPRefType<ZipPackage> package, std::string key);

    SPRefType<IPkgStream> open(std::ios::openmode mode, bool raw) override;
    long long getSize64() const override;
    long long getCompressedSize() const override;
    unsigned getCRC32() const override;
    void setExpectedSize(long long size) override;
    void setExpectedCRC32(unsigned crc) override;

    // Called by a stream of this file when it closes: finishes written data
    // (which may switch the entry's data to a temporary file).
    void streamClosed(ZipPkgStream& stream);
    // Called instead when the stream's data could not be handed over.
    void streamAbandoned(ZipPkgStream& stream);

private:
    ZipPkgFile(SPRefType<ZipPackage> package, std::string key);
    ~ZipPkgFile() override = default;
};

class ZipPkgDirectory final : public ZipPkgEntry, public virtual IPkgDirectory {
public:
    static SPRefType<ZipPkgDirectory> create(SPRefType<ZipPackage> package, std::string key);

    SPRefType<IPkgFile> getFile(const std::string& path, bool create) override;
    SPRefType<IPkgDirectory> getDirectory(const std::string& path, bool create) override;
    bool entryExists(const std::string& path) override;

private:
    ZipPkgDirectory(SPRefType<ZipPackage> package, std::string key);
    ~ZipPkgDirectory() override = default;
    std::string childPath(const std::string& path) const;
};

} // namespace pkg::zip
