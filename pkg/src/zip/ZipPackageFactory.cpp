/*
 * Creates ZIP packages through one process-wide factory and decides which file system and XML
 * parser each package gets. Every open, create and accept call first picks a file system: the one
 * passed in, else the default stored by setDefaultFileSystem, else the BasePkgFileSystem instance.
 * Parsers are picked the same way. Path overloads turn the path into a file name with the chosen
 * file system and forward it. The stored defaults are read and written only under a
 * PkgMutualExclusion scope.
 */
#include "pkg/zip/ZipPackageFactory.h"

#include "pkg/BasePkgFileSystem.h"
#include "pkg/IPackage.h"
#include "pkg/LibXml2Parser.h"
#include "pkg/PackageException.h"
#include "pkg/PkgMutualExclusion.h"
#include "pkg/zip/ZipPackage.h"

namespace pkg::zip {

ZipPackageFactory* ZipPackageFactory::getInstance()
{
    // The factory is built on the first call while the shared lock is held, and every later call
    // returns that same pointer.
    PkgMutualExclusion::Scope lock;
    static ZipPackageFactory* factory = new ZipPackageFactory();
    return factory;
}

IPkgFileSystem* ZipPackageFactory::chooseFileSystem(IPkgFileSystem* given)
{
    // A non-null argument is returned without taking the lock, so callers that always pass their
    // own file system never wait on it.
    if (given)
        return given;
    PkgMutualExclusion::Scope lock;
    return m_defaultFileSystem ? m_defaultFileSystem : &BasePkgFileSystem::instance();
}

IXMLParser* ZipPackageFactory::chooseParser(IXMLParser* given)
{
    if (given)
        return given;
    PkgMutualExclusion::Scope lock;
    return m_defaultParser ? m_defaultParser : &LibXml2Parser::instance();
}

void ZipPackageFactory::setDefaultFileSystem(IPkgFileSystem* fileSystem)
{
    PkgMutualExclusion::Scope lock;
    m_defaultFileSystem = fileSystem;
}

void ZipPackageFactory::setPackageXMLParser(IXMLParser* parser)
{
    PkgMutualExclusion::Scope lock;
    m_defaultParser = parser;
}

SPRefType<IPackage> ZipPackageFactory::openPackage(const std::string& path, std::ios::openmode mode,
                                                   IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                                   IXMLParser* parser)
{
    IPkgFileSystem* files = chooseFileSystem(fileSystem);
    // The chosen file system is passed down, so the name overload returns it at once and does not
    // choose again.
    return openPackage(files->makeFileName(path), mode, files, policies, parser);
}

SPRefType<IPackage> ZipPackageFactory::openPackage(SPRefType<IPkgFSFileName> name, std::ios::openmode mode,
                                                   IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                                   IXMLParser* parser)
{
    if (!name)
        throwPackageError(kPkgErrBadArgument, "no file name");
    IPkgFileSystem* files = chooseFileSystem(fileSystem);
    SPRefType<IPkgFSFile> file = files->openFile(name, mode);
    // The file is opened before the package is created, so a failure to open throws before any
    // package exists.
    SPRefType<ZipPackage> package = ZipPackage::create(files, policies, chooseParser(parser));
    package->init(file, mode, name->getPath());
    return package;
}

SPRefType<IPackage> ZipPackageFactory::openPackage(SPRefType<IPkgFSFile> file, std::ios::openmode mode,
                                                   IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                                   IXMLParser* parser)
{
    if (!file)
        throwPackageError(kPkgErrBadArgument, "no file");
    // A file without a name still opens; init then gets an empty path.
    SPRefType<IPkgFSFileName> name = file->getFileName();
    SPRefType<ZipPackage> package = ZipPackage::create(chooseFileSystem(fileSystem), policies, chooseParser(parser));
    package->init(file, mode, name ? name->getPath() : std::string());
    return package;
}

SPRefType<IPackage> ZipPackageFactory::createConformingPackage(const std::string& path, const std::string& mimeType,
                                                               bool overwrite, IPkgFileSystem* fileSystem,
                                                               const IPkgPolicies* policies, IXMLParser* parser)
{
    IPkgFileSystem* files = chooseFileSystem(fileSystem);
    // Without overwrite, an existing file stops creation; with overwrite, the trunc flag below
    // empties it.
    if (!overwrite && files->fileExists(path))
        throwPackageIOError(kPkgErrOpeningFile, path + " exists already");
    SPRefType<IPkgFSFile> file = files->openFile(files->makeFileName(path), std::ios::in | std::ios::out | std::ios::trunc);
    SPRefType<ZipPackage> package = ZipPackage::create(files, policies, chooseParser(parser));
    package->initConforming(file, path, mimeType);
    return package;
}

bool ZipPackageFactory::acceptPackage(const std::string& path, IPkgFileSystem* fileSystem)
{
    IPkgFileSystem* files = chooseFileSystem(fileSystem);
    return acceptPackage(files->makeFileName(path), files);
}

bool ZipPackageFactory::acceptPackage(SPRefType<IPkgFSFileName> name, IPkgFileSystem* fileSystem)
{
    if (!name)
        throwPackageError(kPkgErrBadArgument, "no file name");
    IPkgFileSystem* files = chooseFileSystem(fileSystem);
    // The file is opened for input only, and the decision is left to the file overload.
    return acceptPackage(files->openFile(name, std::ios::in), files);
}

// The file-system argument is not used; acceptance depends only on what ZipPackage::accepts finds
// in the file.
bool ZipPackageFactory::acceptPackage(SPRefType<IPkgFSFile> file, IPkgFileSystem*)
{
    if (!file)
        throwPackageError(kPkgErrBadArgument, "no file");
    return ZipPackage::accepts(*file);
}

} // namespace pkg::zip
