#pragma once

#include <cstdint>
#include <memory>

namespace pkg {

// Shared reference to a library object. The deleter calls the object's
// release(), so that an object is destroyed by the module that made it.
template <class T>
using SPRefType = std::shared_ptr<T>;

struct PkgReleaser {
    template <class T>
    void operator()(T* object) const noexcept
    {
        if (object)
            object->release();
    }
};

// Takes over a newly made object (count one) into a shared reference.
template <class T>
SPRefType<T> adoptRef(T* object)
{
    return SPRefType<T>(object, PkgReleaser());
}

class IPackage;
class IPkgEntry;
class IPkgFile;
class IPkgDirectory;
class IPkgStream;
class IPkgFileSystem;
class IPkgFSFileName;
class IPkgFSFileCommon;
class IPkgFSFile;
class IPkgPolicies;
class IXMLParser;
class IXMLParser_EventHandler;
class IPkgEntryIteratorImpl;
class BasePkgEntryIterator;
class BasePackageFactory;
class BasePkgFileSystem;
class PkgPropertyMgr;

// Entry types: 1 is a file, every other value a directory.
enum PkgEntryType : int {
    kPkgEntryFile = 1,
    kPkgEntryDirectory = 2,
};

// Compression methods of package entries.
enum PkgCompressionMethod : int {
    kPkgMethodStored = 0,
    kPkgMethodDeflated = 8,
};

} // namespace pkg
