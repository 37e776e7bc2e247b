#pragma once

#include <ios>
#include <string>

#include "pkg/Forward.h"

namespace pkg {

// Opens, creates and recognises packages of one format. A null file system
// means BasePkgFileSystem::instance(), null policies mean every policy 0, a
// null XML reader the factory's default (LibXml2Parser unless set).
class BasePackageFactory {
public:
    virtual SPRefType<IPackage> openPackage(const std::string& path, std::ios::openmode mode,
                                            IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                            IXMLParser* parser) = 0;
    virtual SPRefType<IPackage> openPackage(SPRefType<IPkgFSFileName> name, std::ios::openmode mode,
                                            IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                            IXMLParser* parser) = 0;
    virtual SPRefType<IPackage> openPackage(SPRefType<IPkgFSFile> file, std::ios::openmode mode,
                                            IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                            IXMLParser* parser) = 0;
    // Creates a new package whose first entry is the stored "mimetype".
    // With `overwrite` false an existing file is not replaced (error 38).
    virtual SPRefType<IPackage> createConformingPackage(const std::string& path, const std::string& mimeType,
                                                        bool overwrite, IPkgFileSystem* fileSystem,
                                                        const IPkgPolicies* policies, IXMLParser* parser) = 0;
    // True when the file starts with a local header; throws 16 for a split
    // archive.
    virtual bool acceptPackage(const std::string& path, IPkgFileSystem* fileSystem) = 0;
    virtual bool acceptPackage(SPRefType<IPkgFSFileName> name, IPkgFileSystem* fileSystem) = 0;
    virtual bool acceptPackage(SPRefType<IPkgFSFile> file, IPkgFileSystem* fileSystem) = 0;
    virtual void setDefaultFileSystem(IPkgFileSystem* fileSystem) = 0;
    virtual void setPackageXMLParser(IXMLParser* parser) = 0;
    virtual ~BasePackageFactory() = default;
};

} // namespace pkg
