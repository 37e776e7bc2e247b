/*
 * Declares the single process-wide factory that opens, creates and recognises ZIP packages from a
 * path, a file name or an already open file. Each call may pass its own file system and XML
 * parser, or rely on the defaults held here.
 */
#pragma once

#include "pkg/BasePackageFactory.h"

namespace pkg::zip {

// The factory of ZIP packages; one process-wide instance. Thread-safe.
class ZipPackageFactory final : public BasePackageFactory {
public:
    static ZipPackageFactory* getInstance();

    SPRefType<IPackage> openPackage(const std::string& path, std::ios::openmode mode, IPkgFileSystem* fileSystem,
                                    const IPkgPolicies* policies, IXMLParser* parser) override;
    SPRefType<IPackage> openPackage(SPRefType<IPkgFSFileName> name, std::ios::openmode mode,
                                    IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                    IXMLParser* parser) override;
    SPRefType<IPackage> openPackage(SPRefType<IPkgFSFile> file, std::ios::openmode mode, IPkgFileSystem* fileSystem,
                                    const IPkgPolicies* policies, IXMLParser* parser) override;
    SPRefType<IPackage> createConformingPackage(const std::string& path, const std::string& mimeType, bool overwrite,
                                                IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                                IXMLParser* parser) override;
    bool acceptPackage(const std::string& path, IPkgFileSystem* fileSystem) override;
    bool acceptPackage(SPRefType<IPkgFSFileName> name, IPkgFileSystem* fileSystem) override;
    bool acceptPackage(SPRefType<IPkgFSFile> file, IPkgFileSystem* fileSystem) override;
    void setDefaultFileSystem(IPkgFileSystem* fileSystem) override;
    void setPackageXMLParser(IXMLParser* parser) override;

private:
    // With construction and destruction private, getInstance is the only way to reach the factory,
    // and callers cannot delete it.
    ZipPackageFactory() = default;
    ~ZipPackageFactory() override = default;
    IPkgFileSystem* chooseFileSystem(IPkgFileSystem* given);
    IXMLParser* chooseParser(IXMLParser* given);

    // Both defaults stay null until their setters run. PkgMutualExclusion guards these defaults
    // because every caller of the one instance shares them.
    IPkgFileSystem* m_defaultFileSystem = nullptr;
    IXMLParser* m_defaultParser = nullptr;
};

} // namespace pkg::zip
