/*
 * Files and folders of a zip package, both thin layers over ZipPackage keyed by their path. A file
 * opens as a ZipPkgStream over stream data that the package prepares for reading or writing. The
 * stream calls back into streamClosed or streamAbandoned so the package can complete or drop a
 * pending write. Sizes and CRC come from the central-directory record unless the record holds
 * memory data. Folders resolve a relative path against their own key before asking the package.
 */
#include "pkg/zip/ZipPkgFile.h"

#include "pkg/PackageException.h"
#include "pkg/PkgPath.h"
#include "pkg/zip/ZipPackage.h"
#include "pkg/zip/ZipPkgStream.h"
#include "zip/ZlibCodec.h"

namespace pkg::zip {

SPRefType<ZipPkgFile> ZipPkgFile::create(SPRefType<ZipPackage> package, std::string key)
{
    return adoptRef(new ZipPkgFile(std::move(package), std::move(key)));
}

ZipPkgFile::ZipPkgFile(SPRefType<ZipPackage> package, std::string key) : ZipPkgEntry(std::move(package), std::move(key))
{
}

SPRefType<IPkgStream> ZipPkgFile::open(std::ios::openmode mode, bool raw)
{
    // Only the in and out bits count, and exactly one must be set: in|out, or neither, is
    // rejected, while bits such as binary are ignored.
    const std::ios::openmode significant = mode & (std::ios::in | std::ios::out);
    if (significant != std::ios::in && significant != std::ios::out)
        throwPackageError(kPkgErrInvalidOpenMode, "Illegal open mode: " + std::to_string(static_cast<int>(mode)));
    std::unique_ptr<ZipPkgStreamData> data;
    if (significant == std::ios::out) {
        if (raw)
            throwPackageError(kPkgErrNotImplemented, "raw output streams");
        data = m_package->openForWriting(key());
    } else {
        data = m_package->openForReading(key(), raw);
    }
    // The static cast holds because open is a member of ZipPkgFile, so this object is one.
    return ZipPkgStream::create(std::static_pointer_cast<ZipPkgFile>(shared_from_this()), std::move(data));
}

long long ZipPkgFile::getSize64() const
{
    const ZpCentralDirEntry& entry = m_package->record(key());
    // Memory data is kept uncompressed, so its length is the file size.
    if (entry.hasMemoryData)
        return static_cast<long long>(entry.memoryData.size());
    return static_cast<long long>(entry.uncompressedSize);
}

long long ZipPkgFile::getCompressedSize() const
{
    const ZpCentralDirEntry& entry = m_package->record(key());
    // Data held in memory is compressed only when it is written.
    if (entry.hasMemoryData)
        return static_cast<long long>(entry.memoryData.size());
    return static_cast<long long>(entry.compressedSize);
}

unsigned ZipPkgFile::getCRC32() const
{
    const ZpCentralDirEntry& entry = m_package->record(key());
    // The CRC of memory data is recomputed from a zero seed on every call.
    if (entry.hasMemoryData)
        return crc32Update(0, entry.memoryData.data(), entry.memoryData.size());
    return entry.header.crc32;
}

void ZipPkgFile::setExpectedSize(long long size)
{
    m_package->setExpectedSize(key(), size);
}

void ZipPkgFile::setExpectedCRC32(unsigned crc)
{
    m_package->setExpectedCRC32(key(), crc);
}

void ZipPkgFile::streamClosed(ZipPkgStream& stream)
{
    ZipPkgStreamData* data = stream.buffer().data();
    // Data is null once the stream has handed it back, and input streams have nothing to complete.
    if (data && stream.isOutput())
        m_package->finishWriting(key(), *data);
}

void ZipPkgFile::streamAbandoned(ZipPkgStream& stream)
{
    ZipPkgStreamData* data = stream.buffer().data();
    if (data && stream.isOutput())
        m_package->abandonWriting(key(), *data);
}

SPRefType<ZipPkgDirectory> ZipPkgDirectory::create(SPRefType<ZipPackage> package, std::string key)
{
    return adoptRef(new ZipPkgDirectory(std::move(package), std::move(key)));
}

ZipPkgDirectory::ZipPkgDirectory(SPRefType<ZipPackage> package, std::string key)
    : ZipPkgEntry(std::move(package), std::move(key))
{
}

std::string ZipPkgDirectory::childPath(const std::string& path) const
{
    std::string resolved;
    // resolve fails when the path leads above the root, as "../x" from the root would.
    if (!PkgPath::resolve(key(), path, resolved))
        throwPackageError(kPkgErrBadArgument, "\"" + path + "\" climbs above the package root");
    return resolved;
}

SPRefType<IPkgFile> ZipPkgDirectory::getFile(const std::string& path, bool create)
{
    return m_package->getFile(childPath(path), create);
}

SPRefType<IPkgDirectory> ZipPkgDirectory::getDirectory(const std::string& path, bool create)
{
    return m_package->getDirectory(childPath(path), create);
}

bool ZipPkgDirectory::entryExists(const std::string& path)
{
    return m_package->entryExists(childPath(path));
}

} // namespace pkg::zip
