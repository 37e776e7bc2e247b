#pragma once

#include <ios>
#include <string>

#include "pkg/Forward.h"

namespace pkg {

// A package: a container of named files and directories with properties.
// A package is used by one thread at a time. Paths are package paths
// ("a/b.txt"; a leading "/" is allowed). Failures throw PackageException.
class IPackage {
public:
    virtual void release() = 0;

    virtual SPRefType<IPkgFile> getFile(const std::string& path, bool create) = 0;
    virtual SPRefType<IPkgDirectory> getDirectory(const std::string& path, bool create) = 0;
    virtual bool entryExists(const std::string& path) = 0;
    virtual SPRefType<IPkgDirectory> getRootDirectory() = 0;

    virtual std::string getMIMEType() = 0;
    virtual void setMIMEType(const std::string& type) = 0;

    // Package properties (1000 and the generic ones). False when unset.
    virtual bool getProperty(int name, std::string& value) = 0;
    virtual void setProperty(int name, const std::string& value) = 0;

    virtual void beginUpdate() = 0;
    virtual void beginUpdate(const std::string& target, std::ios::openmode mode) = 0;
    virtual void endUpdate() = 0;
    virtual void cancelUpdate() = 0;
    virtual void saveAs(const std::string& path) = 0;
    virtual void close() = 0;
    virtual void closeWithoutSave() = 0;

    // The conformance error recorded at open (46 or 47), 0 when none.
    virtual int checkConformance() = 0;
    virtual bool isModified() = 0;
    virtual int getDefaultCompressionMethod() = 0;
    virtual void setDefaultCompressionMethod(int method) = 0;

    // Used by BasePkgEntryIterator: entries below `folder` ("" for all)
    // whose name matches `pattern`, in central-directory order.
    virtual SPRefType<IPkgEntryIteratorImpl> createEntryIterator(const std::string& folder,
                                                                 const std::string& pattern) = 0;

protected:
    virtual ~IPackage() = default;
};

} // namespace pkg
