/*
 * Default package file system: maps iostream open modes to stdio modes, opens files, and creates
 * temporary files with unique names under the user's cache folder. One shared instance is built
 * lazily under the package mutex. Temporary names combine the process id with a counter, kept per
 * instance, that is mixed with a salt taken from the clock. createTempFile moves to the next name
 * whenever exclusive creation finds the name taken.
 */
#include "pkg/BasePkgFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "pkg/BasePkgFSFile.h"
#include "pkg/BasePkgFSFileName.h"
#include "pkg/PackageException.h"
#include "pkg/PkgMutualExclusion.h"
#include "Platform.h"

namespace pkg {

namespace {

constexpr int kTempNameAttempts = 64;

std::uint16_t rotateRight16(std::uint16_t value, unsigned count)
{
    count &= 15;
    // A count of 0 also masks the left shift to 0, so the value comes back unchanged instead of
    // being shifted by 16 bits.
    return static_cast<std::uint16_t>((value >> count) | (value << ((16 - count) & 15)));
}

} // namespace

const char* stdioModeFor(std::ios::openmode mode)
{
    // Every mode returned already includes "b", and stdio has no flag for ate, so both are masked
    // off; e.g. in|out|binary gives "r+b".
    const std::ios::openmode significant = mode & ~(std::ios::ate | std::ios::binary);
    if (significant == std::ios::out || significant == (std::ios::out | std::ios::trunc))
        return "wb";
    if (significant == std::ios::in)
        return "rb";
    if (significant == (std::ios::in | std::ios::out))
        return "r+b";
    if (significant == (std::ios::in | std::ios::out | std::ios::trunc))
        return "w+b";
    throwPackageError(kPkgErrUnsupportedOperation, "Illegal open mode: " + std::to_string(static_cast<int>(mode)));
}

BasePkgFileSystem& BasePkgFileSystem::instance()
{
    PkgMutualExclusion::Scope lock;
    // The instance is allocated once and never deleted, so it stays usable during static
    // destruction.
    static BasePkgFileSystem* fileSystem = new BasePkgFileSystem();
    return *fileSystem;
}

BasePkgFileSystem::BasePkgFileSystem() : m_processId(platform::processId())
{
    // The counter starts at the negated low 16 bits of the process id; e.g. id 0x1234 starts at
    // 0xEDCC.
    const std::uint16_t start = static_cast<std::uint16_t>(-static_cast<std::int32_t>(m_processId & 0xFFFF));
    m_counter = start;
    std::uint16_t salt = static_cast<std::uint16_t>(rotateRight16(static_cast<std::uint16_t>(std::clock()), 8) ^ start);
    // A zero salt is replaced by 0xFFFF, so the XOR always changes the rotated counter.
    m_salt = salt == 0 ? 0xFFFF : salt;
}

SPRefType<IPkgFSFileName> BasePkgFileSystem::makeFileName(const std::string& path)
{
    return BasePkgFSFileName::create(path);
}

SPRefType<IPkgFSFile> BasePkgFileSystem::openFile(SPRefType<IPkgFSFileName> name, std::ios::openmode mode)
{
    if (!name)
        throwPackageError(kPkgErrBadArgument, "no file name");
    return BasePkgFSFile::open(name->getPath(), stdioModeFor(mode));
}

std::string BasePkgFileSystem::getTempFolder()
{
    std::string cache = platform::userCacheFolder();
    if (cache.empty())
        return {};
    std::string folder = cache + "/TemporaryItems";
    if (!platform::makeFolders(folder))
        return {};
    return folder;
}

std::string BasePkgFileSystem::nextTempPath()
{
    std::string folder = getTempFolder();
    if (folder.empty())
        return {};
    // The lock keeps concurrent callers from using the same counter value.
    PkgMutualExclusion::Scope lock;
    char name[32];
    // Names are "zpk", at least five hex digits of the process id and four of the scrambled
    // counter; an id above 0xFFFFF only adds digits, which still fit the buffer.
    std::snprintf(name, sizeof name, "zpk%05X%04X", static_cast<unsigned>(m_processId),
                  static_cast<unsigned>(rotateRight16(m_counter, 4) ^ m_salt));
    ++m_counter;
    return folder + "/" + name;
}

SPRefType<IPkgFSFile> BasePkgFileSystem::createTempFile()
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string path = nextTempPath();
        if (path.empty())
            throwPackageIOError(kPkgErrCreatingTempFile, "no usable temporary folder");
        std::FILE* handle = platform::createExclusive(path);
        if (handle)
            return BasePkgFSFile::adoptTemporary(handle, path);
        // Only a name clash moves on to the next name; any other failure stops at once.
        if (errno != EEXIST)
            throwPackageIOError(kPkgErrOpeningTempFile, path + ": " + platform::lastErrorText());
    }
    // Reached after 64 clashes in a row.
    throwPackageIOError(kPkgErrCreatingTempFile, "no free temporary name");
}

bool BasePkgFileSystem::fileExists(const std::string& path)
{
    return platform::fileExists(path);
}

bool BasePkgFileSystem::isDirectory(const std::string& path)
{
    return platform::isDirectory(path);
}

void BasePkgFileSystem::renameFile(const std::string& from, const std::string& to)
{
    if (!platform::renameFile(from, to))
        throwPackageIOError(kPkgErrWritingFile, "renaming " + from + " to " + to + ": " + platform::lastErrorText());
}

void BasePkgFileSystem::removeFile(const std::string& path)
{
    if (!platform::removeFile(path))
        throwPackageIOError(kPkgErrDeletingTempFile, path + ": " + platform::lastErrorText());
}

} // namespace pkg
