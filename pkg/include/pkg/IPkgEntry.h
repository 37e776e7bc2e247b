#pragma once

#include <string>

#include "pkg/Forward.h"

namespace pkg {

// A named entry of a package: a file or a directory. Entries are views onto
// their package (they keep it alive); an entry removed from its package
// fails with error 21. Not thread-safe.
class IPkgEntry {
public:
    virtual void release() = 0;

    virtual int getEntryType() const = 0;  // kPkgEntryFile or kPkgEntryDirectory
    // The full path inside the package as stored (directories end with "/").
    virtual std::string getName() const = 0;
    virtual SPRefType<IPkgFile> toFile() = 0;            // null for a directory
    virtual SPRefType<IPkgDirectory> toDirectory() = 0;  // null for a file
    virtual SPRefType<IPackage> getPackage() const = 0;

    // Removes the entry (a directory with everything below it); needs an update.
    virtual void remove() = 0;
    virtual int getCompressionMethod() const = 0;
    virtual void setCompressionMethod(int method) = 0;
    // A path relative to this entry's folder ("/" starts at the root), with
    // "." and ".." resolved; climbing above the root throws 22.
    virtual std::string resolvePath(const std::string& path) const = 0;
    // Properties (ZPKPropertyName). getProperty returns false when unset.
    virtual bool getProperty(int name, std::string& value) const = 0;
    virtual void setProperty(int name, const std::string& value) = 0;
    // True when the entry was recorded as a symbolic link by a Unix tool.
    virtual bool isSymbolicLink() const = 0;
    // Unix permission bits recorded with the entry, 0 when none.
    virtual unsigned getUnixMode() const = 0;
    // Records Unix permission bits (07777) with the entry; needs an update.
    virtual void setUnixMode(unsigned mode) = 0;

protected:
    virtual ~IPkgEntry() = default;
};

} // namespace pkg
