/*
 * Carries out the operations shared by files and folders of a zip package by passing the entry's
 * key to the owning ZipPackage. The key alone decides the kind: an empty key or one ending in '/'
 * is a folder, anything else is a file. toFile and toDirectory return this same object cast to the
 * wanted interface, or null when the kind does not match. Lookups that may meet a folder without a
 * record use lookupRecord and fall back; file-only paths use record.
 */
#include "pkg/zip/ZipPkgEntry.h"

#include "pkg/IPkgFile.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ZipPackage.h"

namespace pkg::zip {

ZipPkgEntry::ZipPkgEntry(SPRefType<ZipPackage> package, std::string key)
    : BasePkgEntry(std::move(key)), m_package(std::move(package))
{
}

int ZipPkgEntry::getEntryType() const
{
    return key().empty() || key().back() == '/' ? kPkgEntryDirectory : kPkgEntryFile;
}

std::string ZipPkgEntry::getName() const
{
    // A folder named only by the entries below it has no record.
    const ZpCentralDirEntry* entry = m_package->lookupRecord(key());
    return entry ? entry->name : key();
}

SPRefType<IPkgFile> ZipPkgEntry::toFile()
{
    if (getEntryType() != kPkgEntryFile)
        return nullptr;
    return std::dynamic_pointer_cast<IPkgFile>(shared_from_this());
}

SPRefType<IPkgDirectory> ZipPkgEntry::toDirectory()
{
    if (getEntryType() == kPkgEntryFile)
        return nullptr;
    return std::dynamic_pointer_cast<IPkgDirectory>(shared_from_this());
}

SPRefType<IPackage> ZipPkgEntry::getPackage() const
{
    return m_package;
}

void ZipPkgEntry::remove()
{
    m_package->removeEntry(key());
}

int ZipPkgEntry::getCompressionMethod() const
{
    // Folders report stored without asking the package, because they may have no record.
    if (getEntryType() != kPkgEntryFile)
        return kPkgMethodStored;
    return m_package->record(key()).header.method;
}

void ZipPkgEntry::setCompressionMethod(int method)
{
    m_package->setEntryCompressionMethod(key(), method);
}

bool ZipPkgEntry::getProperty(int name, std::string& value) const
{
    return m_package->getEntryProperty(key(), name, value);
}

void ZipPkgEntry::setProperty(int name, const std::string& value)
{
    m_package->setEntryProperty(key(), name, value);
}

bool ZipPkgEntry::isSymbolicLink() const
{
    if (getEntryType() != kPkgEntryFile)
        return false;
    return m_package->record(key()).isSymbolicLink();
}

unsigned ZipPkgEntry::getUnixMode() const
{
    const ZpCentralDirEntry* entry = m_package->lookupRecord(key());
    // A folder without a record reports mode 0.
    return entry ? entry->unixMode() : 0;
}

void ZipPkgEntry::setUnixMode(unsigned mode)
{
    m_package->setEntryUnixMode(key(), mode);
}

} // namespace pkg::zip
