/*
 * Opens a zip file as a package, keeps its central directory as a vector of entry records, and
 * keeps an index from normalized keys to positions in that vector. Entry objects, iterators and
 * read streams all resolve names through that index, which rebuildIndex must refresh whenever
 * records are removed or replaced. Opening an existing file reads the directory, then the
 * properties file, then checks the mimetype entry against the policy. A truncated or write-only
 * open starts an empty package that writes from offset 0. State goes Closed, then Open, then
 * Updating; the setters require an update in progress, and close() saves it.
 */
#include "pkg/zip/ZipPackage.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "pkg/BasePkgFSFile.h"
#include "pkg/BasePkgHexStrings.h"
#include "pkg/BasePkgFileSystem.h"
#include "pkg/IPkgFileSystem.h"
#include "pkg/IPkgPolicies.h"
#include "pkg/PackageException.h"
#include "pkg/PkgPath.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/DOSTime.h"
#include "pkg/zip/ZipPkgFile.h"
#include "pkg/zip/ZipPkgStreamData.h"
#include "pkg/zip/ZpCentralDir.h"
#include "pkg/zip/ZpLocalFileEntry.h"
#include "Platform.h"
#include "zip/ZipPackageInternals.h"
#include "zip/ZipWriter.h"
#include "zip/ZlibCodec.h"

namespace pkg::zip {

using namespace internal;


// Holds a reference to the package and resolves each name through entryFor only when it is
// reached, so a name that has gone by then resolves to whatever entryFor returns for it.
class ZipPackage::ZipPkgEntryIteratorImpl final : public BasePkgEntryIteratorImpl {
public:
    ZipPkgEntryIteratorImpl(SPRefType<ZipPackage> package, std::vector<std::string> names, std::string pattern)
        : BasePkgEntryIteratorImpl(std::move(names), std::move(pattern)), m_package(std::move(package))
    {
    }

protected:
    SPRefType<IPkgEntry> lookup(const std::string& name) override { return m_package->entryFor(name); }

private:
    SPRefType<ZipPackage> m_package;
};

// ---------------------------------------------------------------------------
// Life cycle

SPRefType<ZipPackage> ZipPackage::create(IPkgFileSystem* fileSystem, const IPkgPolicies* policies, IXMLParser* parser)
{
    // adoptRef takes ownership of the new package. The entry objects made below get their
    // reference to the package through shared_from_this().
    return adoptRef(new ZipPackage(fileSystem, policies, parser));
}

ZipPackage::ZipPackage(IPkgFileSystem* fileSystem, const IPkgPolicies* policies, IXMLParser* parser)
    : BasePackage(fileSystem, policies, parser)
{
}

ZipPackage::~ZipPackage()
{
    // Dropping a package without close() discards pending changes instead of saving them.
    try {
        closeWithoutSave();
    } catch (...) {
        // A package dropped without close() discards pending changes; a
        // failure while doing so has no one left to report to.
    }
}

// Judges the file by its first four bytes. It rewinds only when the file can seek, so a stream is
// judged from its current position, and fewer than four bytes gives false.
bool ZipPackage::accepts(IPkgFSFileCommon& file)
{
    unsigned char bytes[4];
    if (file.canSeek())
        file.seek(0);
    std::size_t got = 0;
    while (got < sizeof bytes) {
        std::size_t step = file.read(bytes + got, sizeof bytes - got);
        if (step == 0)
            return false;
        got += step;
    }
    // The four bytes are assembled little-endian by hand, so the result does not depend on the
    // host's byte order. A split-archive marker throws instead of returning false.
    std::uint32_t signature = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (signature == kSplitArchiveMarker)
        throwPackageError(kPkgErrSplitZip);
    return signature == kLocalFileHeaderSignature;
}

// Only a closed package can be opened. Every per-package field is reset here, so the same object
// can be reopened after close().
void ZipPackage::init(SPRefType<IPkgFSFile> file, std::ios::openmode mode, const std::string& path)
{
    if (m_state != State::Closed)
        throwPackageError(kPkgErrAlreadyOpen);
    if (!file)
        throwPackageError(kPkgErrBadArgument, "no package file");
    m_file = std::move(file);
    m_path = path;
    // ate and binary are removed, so the later checks look only at in, out and trunc.
    m_mode = mode & ~(std::ios::ate | std::ios::binary);
    m_properties.clear();
    m_entries.clear();
    m_conformanceError = 0;
    m_modified = false;
    m_mimeType.clear();
    m_directoryWritten = false;
    try {
        // For example, in|out opens an existing package for update, while in|out|trunc (as
        // initConforming passes) starts an empty one.
        const bool reading = (m_mode & std::ios::in) && !(m_mode & std::ios::trunc);
        if (reading) {
            // This result only matters when reading the directory fails. It then separates a file
            // that is no package from a package with a damaged directory.
            const bool startsWithEntry = accepts(*m_file);
            ZpCentralDir directory;
            try {
                directory.read(*m_file);
            } catch (const PkgException&) {
                // An empty archive or one with data before it starts with
                // something else; a file that is neither is no package.
                if (!startsWithEntry)
                    throwPackageError(kPkgErrNotAPackage, path);
                throw;
            }
            // The archive comment is stored as a package property under the empty key.
            if (!directory.comment.empty())
                m_properties.set(std::string(), kPropArchiveComment, directory.comment);
            adoptDirectory(directory);
            // The state must be Open before the next two calls, because they read entries through
            // openForReading, which calls requireOpen.
            m_appendStrategy = false;
            m_state = State::Open;
            readPropertiesFile();
            checkMimetype();
        } else {
            // A new package has no directory yet. With m_directoryWritten false, close() will
            // write one even if nothing was added.
            rebuildIndex();
            m_appendStrategy = true;
            m_appendOffset = 0;
            m_state = State::Open;
        }
        // Properties loaded from the file do not count as changes to save.
        m_properties.setModified(false);
    } catch (const std::bad_alloc&) {
        m_state = State::Closed;
        m_entries.clear();
        m_index.clear();
        m_file.reset();
        throwPackageError(kPkgErrOutOfMemory, path);
    } catch (...) {
        m_state = State::Closed;
        m_entries.clear();
        m_index.clear();
        m_file.reset();
        throw;
    }
}

// The mimetype is checked before init, so a bad type leaves the package closed and untouched.
void ZipPackage::initConforming(SPRefType<IPkgFSFile> file, const std::string& path, const std::string& mimeType)
{
    if (!isValidMimeType(mimeType))
        throwPackageError(kPkgErrBadArgument, "invalid mimetype \"" + mimeType + "\"");
    init(std::move(file), std::ios::in | std::ios::out | std::ios::trunc, path);
    setMIMETypeInternal(mimeType);
}

// The directory's own offset becomes m_appendOffset.
void ZipPackage::adoptDirectory(ZpCentralDir& directory)
{
    m_entries = std::move(directory.entries);
    m_appendOffset = directory.directoryOffset;
    m_directoryWritten = true;
    rebuildIndex();
}

// Removed records and records whose key is empty are left out of the index.
void ZipPackage::rebuildIndex()
{
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].removed)
            continue;
        std::string key = PkgPath::key(m_entries[i].name);
        if (!key.empty())
            m_index.emplace(std::move(key), i);  // the first of duplicate names wins
    }
    // Marks the implied-folder cache stale, and bumps m_generation each time the index is rebuilt.
    m_impliedFoldersValid = false;
    ++m_generation;
}

void ZipPackage::requireOpen() const
{
    if (m_state == State::Closed)
        throwPackageError(kPkgErrIllegalState, "the package is closed");
}

// A closed package reports the illegal state before the missing update is checked.
void ZipPackage::requireUpdate() const
{
    requireOpen();
    if (m_state != State::Updating)
        throwPackageError(kPkgErrUpdateNotInProgress);
}

bool ZipPackage::directWriting() const
{
    return m_appendStrategy && m_updateTarget.empty();
}

// An update in progress is committed. Otherwise a writable package with changes, or a new package
// without a directory, is saved through an update with nothing added. The file is closed in every
// case.
void ZipPackage::close()
{
    if (m_state == State::Closed)
        return;
    const bool writable = (m_mode & std::ios::out) != 0;
    if (m_state == State::Updating) {
        endUpdate();
    } else if (writable && (m_modified || (m_appendStrategy && !m_directoryWritten))) {
        // Pending changes (a repaired mimetype, a new package's first entry)
        // and the directory of a new package are written now.
        beginUpdate();
        endUpdate();
    }
    closeFile();
}

void ZipPackage::closeWithoutSave()
{
    if (m_state == State::Closed)
        return;
    if (m_state == State::Updating) {
        try {
            // If the update cannot be undone, endUpdateState only leaves the update state.
            // Exceptions other than PkgException still propagate.
            cancelUpdate();
        } catch (const PkgException&) {
            // Closing without saving goes on even when the update cannot be
            // undone (a package streamed to a pipe).
            endUpdateState();
        }
    }
    closeFile();
}

// The state becomes Closed and the writers and temporary files are released before the package
// file is closed.
void ZipPackage::closeFile()
{
    m_state = State::Closed;
    m_writer.reset();
    m_sharedTempWriter.reset();
    m_sharedTemp.reset();
    m_tempFiles.clear();
    // The file is moved out first, so m_file is already empty even if close() throws.
    SPRefType<IPkgFSFile> file = std::move(m_file);
    m_file.reset();
    if (file)
        file->close();
}

// ---------------------------------------------------------------------------
// Reading

ZpCentralDirEntry* ZipPackage::findRecord(const std::string& key)
{
    // The pointer points into m_entries and stays valid only until that vector grows or is
    // replaced.
    auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : &m_entries[found->second];
}

const ZpCentralDirEntry* ZipPackage::findRecord(const std::string& key) const
{
    auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : &m_entries[found->second];
}

const ZpCentralDirEntry& ZipPackage::record(const std::string& key) const
{
    requireOpen();
    const ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    return *entry;
}

// The empty key is the root, and a key without a trailing slash is never a folder. An explicit
// record decides by its own flag. Any other key counts as a folder only if it is a parent of an
// indexed key.
bool ZipPackage::isDirectoryKey(const std::string& key) const
{
    if (key.empty())
        return true;
    if (key.back() != '/')
        return false;
    if (const ZpCentralDirEntry* entry = findRecord(key))
        return entry->isDirectory();
    // The cache is built lazily from the whole index. For example, the key "a/b/c.txt" adds "a/"
    // and "a/b/".
    if (!m_impliedFoldersValid) {
        // Folders named only as parents of other entries.
        m_impliedFolders.clear();
        for (const auto& indexed : m_index)
            addImpliedFolders(indexed.first);
        m_impliedFoldersValid = true;
    }
    return m_impliedFolders.count(key) > 0;
}

void ZipPackage::addImpliedFolders(const std::string& key) const
{
    // The loop stops at a slash that ends the key, so "a/b/" adds only "a/". The explicit record
    // covers the key itself.
    for (std::size_t slash = key.find('/'); slash != std::string::npos && slash + 1 < key.size();
         slash = key.find('/', slash + 1))
        m_impliedFolders.insert(key.substr(0, slash + 1));
}

// Returns null instead of throwing when the package is closed, because the iterator calls this
// after the package may have been closed.
SPRefType<IPkgEntry> ZipPackage::entryFor(const std::string& key)
{
    if (m_state == State::Closed)
        return nullptr;
    if (const ZpCentralDirEntry* entry = findRecord(key)) {
        if (entry->isDirectory())
            return ZipPkgDirectory::create(shared_from_this(), key);
        return ZipPkgFile::create(shared_from_this(), key);
    }
    if (isDirectoryKey(key))
        return ZipPkgDirectory::create(shared_from_this(), key);
    return nullptr;
}

SPRefType<IPkgFile> ZipPackage::getFile(const std::string& path, bool create)
{
    requireOpen();
    std::string key = PkgPath::key(path);
    if (key.empty() || key.back() == '/')
        throwPackageError(kPkgErrBadArgument, "not a file path: \"" + path + "\"");
    if (findRecord(key))
        return ZipPkgFile::create(shared_from_this(), key);
    // The name is taken by a folder. For example, "docs" when "docs/x" exists fails whether or not
    // create is set.
    if (isDirectoryKey(key + "/")) {
        if (create)
            throwPackageError(kPkgErrDirectoryExists, key);
        throwPackageError(kPkgErrEntryNotFound, key);
    }
    if (!create)
        throwPackageError(kPkgErrEntryNotFound, key);
    requireUpdate();
    addNewEntry(key);
    return ZipPkgFile::create(shared_from_this(), key);
}

SPRefType<IPkgDirectory> ZipPackage::getDirectory(const std::string& path, bool create)
{
    requireOpen();
    std::string key = PkgPath::directoryKey(path);
    // The root key is handled here, so the substr calls below never see an empty key.
    if (isDirectoryKey(key))
        return ZipPkgDirectory::create(shared_from_this(), key);
    if (findRecord(key.substr(0, key.size() - 1)))
        throwPackageError(kPkgErrBadArgument, "a file is named \"" + key.substr(0, key.size() - 1) + "\"");
    if (!create)
        throwPackageError(kPkgErrEntryNotFound, key);
    requireUpdate();
    addNewEntry(key);
    return ZipPkgDirectory::create(shared_from_this(), key);
}

// The empty key is the root, which always exists.
bool ZipPackage::entryExists(const std::string& path)
{
    requireOpen();
    std::string key = PkgPath::key(path);
    if (key.empty() || findRecord(key))
        return true;
    return isDirectoryKey(PkgPath::directoryKey(path));
}

SPRefType<IPkgDirectory> ZipPackage::getRootDirectory()
{
    requireOpen();
    return ZipPkgDirectory::create(shared_from_this(), std::string());
}

// The names are copied when the iterator is created. Every non-removed entry below the folder is
// included at any depth, but the folder's own key is not (size <= prefix). Pattern matching is
// left to the base iterator.
SPRefType<IPkgEntryIteratorImpl> ZipPackage::createEntryIterator(const std::string& folder, const std::string& pattern)
{
    requireOpen();
    std::string prefix = PkgPath::directoryKey(folder);
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const ZpCentralDirEntry& entry : m_entries) {
        if (entry.removed)
            continue;
        std::string key = PkgPath::key(entry.name);
        if (key.empty())
            continue;
        if (!prefix.empty() && (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0))
            continue;
        names.push_back(std::move(key));
    }
    return adoptRef<IPkgEntryIteratorImpl>(new ZipPkgEntryIteratorImpl(shared_from_this(), std::move(names), pattern));
}

// The data starts right after the variable-length local header. For example, a header at 100 with
// a 40-byte record and 500 compressed bytes gives [140, 640), and 640 must not exceed dataLimit.
void ZipPackage::readLocalHeader(ZpCentralDirEntry& entry)
{
    ZpLocalFileEntry local;
    local.read(*m_file, entry.localHeaderOffset);
    const std::uint64_t start = entry.localHeaderOffset + local.recordSize();
    const std::uint64_t end = start + entry.compressedSize;
    // end < start catches a sum that wrapped around.
    if (end < start || end > entry.dataLimit)
        throwPackageError(kPkgErrBadLFHSize, "the data of \"" + entry.name + "\" runs past the space it has");
    entry.dataOffset = start;
    entry.dataOffsetKnown = true;
}

// Checks that the local header repeats the directory's name, the stored method, the CRC and the
// sizes, and that it sets neither the descriptor flag nor the encryption flag. Any read error
// counts as disagreement. On agreement the data offset is cached.
bool ZipPackage::localHeaderAgrees(ZpCentralDirEntry& entry)
{
    try {
        ZpLocalFileEntry local;
        local.read(*m_file, entry.localHeaderOffset);
        std::uint64_t compressed = local.header.compressedSize;
        std::uint64_t uncompressed = local.header.uncompressedSize;
        // ZIP64 sizes replace the 32-bit header fields when present.
        if (local.hasZip64Sizes) {
            compressed = local.zip64CompressedSize;
            uncompressed = local.zip64UncompressedSize;
        }
        bool agrees = local.name == entry.name && local.header.method == kMethodStored &&
                      !(local.header.flags & (kFlagDataDescriptor | kFlagEncrypted)) &&
                      local.header.crc32 == entry.header.crc32 && compressed == entry.compressedSize &&
                      uncompressed == entry.uncompressedSize;
        if (agrees)
            readLocalHeader(entry);
        return agrees;
    } catch (const PkgException&) {
        return false;
    }
}

std::unique_ptr<ZipPkgStreamData> ZipPackage::openForReading(const std::string& key, bool raw)
{
    requireOpen();
    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    if (entry->isDirectory())
        throwPackageError(kPkgErrBadArgument, "\"" + key + "\" is a directory");
    // An entry whose new data is still being placed cannot be read.
    if (m_placements.count(key))
        throwPackageError(kPkgErrIllegalState, "\"" + key + "\" is being written");
    // Data held in memory, or data in a separate file, needs no local header from the package
    // file.
    if (entry->hasMemoryData)
        return ZipPkgStreamData::forMemory(entry->memoryData);
    if (!entry->dataFile) {
        if (!m_file->isReadable())
            throwPackageError(kPkgErrWriteOnly);
        if (!entry->dataOffsetKnown) {
            // The lock serializes the lazy header read, which seeks the shared package file, with
            // readers that use the same lock through fileLock.
            std::lock_guard<std::mutex> lock(m_readLock);
            readLocalHeader(*entry);
        }
    }
    if (entry->header.flags & kFlagEncrypted)
        throwPackageError(kPkgErrNotImplemented, "\"" + entry->name + "\" is encrypted");
    const int method = entry->header.method;
    // Raw reads return the bytes as stored, so they skip the method check and the size check
    // below.
    if (!raw && method != kMethodStored && method != kMethodDeflated)
        throwPackageError(kPkgErrNotImplemented,
                          "\"" + entry->name + "\" uses compression method " + std::to_string(method));
    // A stored entry must have equal sizes.
    if (!raw && method == kMethodStored && entry->compressedSize != entry->uncompressedSize)
        throwPackageError(kPkgErrBadLFHSize, "stored entry \"" + entry->name + "\" has two different sizes");
    ZipPkgStreamData::Window window;
    window.file = entry->dataFile ? SPRefType<IPkgFSFileCommon>(entry->dataFile) : SPRefType<IPkgFSFileCommon>(m_file);
    window.offset = entry->dataOffset;
    window.compressedSize = entry->compressedSize;
    window.uncompressedSize = entry->uncompressedSize;
    window.method = method;
    window.crc32 = entry->header.crc32;
    window.raw = raw;
    window.name = entry->name;
    window.fileLock = &m_readLock;
    return ZipPkgStreamData::forReading(std::move(window));
}

// Returns at most limit bytes. Longer content is cut off without error.
std::string ZipPackage::readSmallEntry(const std::string& key, std::size_t limit)
{
    std::unique_ptr<ZipPkgStreamData> data = openForReading(key, false);
    std::string text;
    char chunk[4096];
    while (text.size() < limit) {
        std::size_t got = data->read(chunk, std::min(sizeof chunk, limit - text.size()));
        if (got == 0)
            break;
        text.append(chunk, got);
    }
    return text;
}

// The policy decides what happens. Require throws, Repair marks the package for rewriting, and
// otherwise only m_conformanceError records the problem.
void ZipPackage::checkMimetype()
{
    const long policy = mimetypePolicy();
    ZpCentralDirEntry* entry = findRecord(kMimetypeKey);
    if (!entry) {
        if (policy & kMimetypeRequire)
            throwPackageError(kPkgErrMissingMimetype);
        if (policy & kMimetypeRepair)
            m_modified = true;
        m_conformanceError = kPkgErrMissingMimetype;
        return;
    }
    // A conforming mimetype is stored, unencrypted, is the first entry at offset 0, and its local
    // header agrees with the directory.
    const bool conforming = entry->header.method == kMethodStored && entry->localHeaderOffset == 0 &&
                            !(entry->header.flags & kFlagEncrypted) && localHeaderAgrees(*entry);
    if (conforming) {
        m_mimeType = firstWord(readSmallEntry(kMimetypeKey, kMimetypeReadLimit));
        return;
    }
    if (policy & kMimetypeRequire)
        throwPackageError(kPkgErrInvalidMimetype);
    // Without Repair, the broken entry stays as it is, and its text is still read for getMIMEType
    // when possible.
    if (!(policy & kMimetypeRepair)) {
        m_conformanceError = kPkgErrInvalidMimetype;
        try {
            m_mimeType = firstWord(readSmallEntry(kMimetypeKey, kMimetypeReadLimit));
        } catch (const PkgException&) {
            // The text of a broken mimetype is only informative.
        }
        return;
    }
    // Repair: take the text, drop the entry and write it anew as the
    // conforming first entry when the package is next saved.
    std::string type = firstWord(readSmallEntry(kMimetypeKey, kMimetypeReadLimit));
    // The removal only takes effect in lookups after rebuildIndex, which also drops the pointer
    // into m_entries from use.
    entry->removed = true;
    rebuildIndex();
    m_modified = true;
    if (isValidMimeType(type))
        setMIMETypeInternal(type);
    else
        m_conformanceError = kPkgErrMissingMimetype;
}

void ZipPackage::readPropertiesFile()
{
    const ZpCentralDirEntry* entry = findRecord(PkgPropertyMgr::kPropertiesFileName);
    // A properties file larger than the limit is skipped entirely rather than parsed in truncated
    // form.
    if (!entry || entry->isDirectory() || entry->uncompressedSize > kPropertiesReadLimit)
        return;
    std::string text = readSmallEntry(PkgPropertyMgr::kPropertiesFileName, kPropertiesReadLimit);
    m_properties.readPropertiesFile(text.data(), text.size(), xmlParser());
}

std::string ZipPackage::getMIMEType()
{
    requireOpen();
    return m_mimeType;
}

// ---------------------------------------------------------------------------
// Properties

std::string ZipPackage::packageComment() const
{
    std::string comment;
    m_properties.get(std::string(), kPropArchiveComment, comment);
    return comment;
}

// Only the archive comment and the generic properties are package properties. Any other name gives
// false rather than an error.
bool ZipPackage::getProperty(int name, std::string& value)
{
    requireOpen();
    if (name != kPropArchiveComment && !isGenericProperty(name))
        return false;
    return m_properties.get(std::string(), name, value);
}

void ZipPackage::setProperty(int name, const std::string& value)
{
    requireUpdate();
    if (name == kPropArchiveComment) {
        // The limit is 65535 bytes because the end record stores the comment length in 16 bits.
        if (value.size() > 0xFFFF)
            throwPackageError(kPkgErrBadArgument, "the archive comment is longer than 65535 bytes");
    } else if (!isGenericProperty(name)) {
        throwPackageError(kPkgErrBadArgument, "property " + std::to_string(name) + " is not a package property");
    }
    m_properties.set(std::string(), name, value);
    m_modified = true;
}

// Generic properties come from the property manager by key, even for a name with no record. DOS
// date and time are given as four hex digits, low byte first.
bool ZipPackage::getEntryProperty(const std::string& key, int name, std::string& value) const
{
    requireOpen();
    if (isGenericProperty(name))
        return m_properties.get(key, name, value);
    const ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        return false;
    switch (name) {
    case kPropDOSDate:
        value = BasePkgHexStrings::fromUInt16LowFirst(entry->header.dosDate);
        return true;
    case kPropDOSTime:
        value = BasePkgHexStrings::fromUInt16LowFirst(entry->header.dosTime);
        return true;
    case kPropMacTypeCreator:
        if (entry->macTypeCreator.empty())
            return false;
        value = BasePkgHexStrings::fromBytes(entry->macTypeCreator.data(), entry->macTypeCreator.size());
        return true;
    default:
        return false;
    }
}

void ZipPackage::setEntryProperty(const std::string& key, int name, const std::string& value)
{
    requireUpdate();
    if (isGenericProperty(name)) {
        // The empty key (the package itself) and implied folders are accepted without a record of
        // their own.
        if (!key.empty() && !findRecord(key) && !isDirectoryKey(key))
            throwPackageError(kPkgErrEntryNotFound, key);
        m_properties.set(key, name, value);
        m_modified = true;
        return;
    }
    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    switch (name) {
    case kPropDOSDate:
    case kPropDOSTime: {
        std::uint16_t packed = 0;
        if (!BasePkgHexStrings::toUInt16LowFirst(value, packed))
            throwPackageError(kPkgErrBadArgument, "not four hexadecimal digits: \"" + value + "\"");
        if (name == kPropDOSDate)
            entry->header.dosDate = packed;
        else
            entry->header.dosTime = packed;
        break;
    }
    case kPropMacTypeCreator: {
        std::vector<std::uint8_t> bytes;
        // An empty value passes with no bytes, so the Mac type/creator is cleared. Any other value
        // must decode to exactly eight bytes.
        if (!value.empty() && (!BasePkgHexStrings::toBytes(value, bytes) || bytes.size() != 8))
            throwPackageError(kPkgErrBadArgument, "not sixteen hexadecimal digits: \"" + value + "\"");
        entry->setMacTypeCreator(std::string(bytes.begin(), bytes.end()));
        break;
    }
    default:
        throwPackageError(kPkgErrBadArgument, "property " + std::to_string(name) + " is not an entry property");
    }
    // The pointer difference gives the record's position in m_entries, which addModifiedEntry
    // takes.
    addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
    m_modified = true;
}

} // namespace pkg::zip
