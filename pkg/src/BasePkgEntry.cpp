/*
 * Derives folder-relative paths for package entries and narrows 64-bit file sizes to 32 bits,
 * throwing package errors when either cannot be done.
 */
#include "pkg/BasePkgEntry.h"

#include <climits>

#include "pkg/IPkgFile.h"
#include "pkg/PackageException.h"
#include "pkg/PkgPath.h"

namespace pkg {

std::string BasePkgEntry::baseFolder() const
{
    // An empty key or a key ending in '/' already names a folder, so it is its own base.
    if (m_key.empty() || m_key.back() == '/')
        return m_key;
    return PkgPath::parentOf(m_key);
}

std::string BasePkgEntry::resolvePath(const std::string& path) const
{
    std::string result;
    if (!PkgPath::resolve(baseFolder(), path, result))
        throwPackageError(kPkgErrBadArgument, "\"" + path + "\" climbs above the package root");
    return result;
}

unsigned BasePkgFile::getSize() const
{
    long long size = getSize64();
    // Negative sizes and sizes above UINT_MAX both throw instead of wrapping; e.g. 4294967296
    // bytes is refused.
    if (size < 0 || static_cast<unsigned long long>(size) > UINT_MAX)
        throwPackageError(kPkgErrFileTooBig, getName() + " holds " + std::to_string(size) + " bytes");
    return static_cast<unsigned>(size);
}

} // namespace pkg
