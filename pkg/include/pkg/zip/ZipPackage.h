#pragma once

#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pkg/BasePackage.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/zip/ZpCentralDirEntry.h"
#include "pkg/zip/ZpLocalFileEntry.h"

namespace pkg::zip {

class ZipWriter;
class ZipPkgStreamData;
class ZpCentralDir;

// A package over a ZIP archive.
//
// Reading: the central directory is read at open; an entry's local header
// is read when its data is first reached.
//
// Writing: two ways, chosen by how the package was opened.
//  - A package whose file was created or truncated by the open is built by
//    appending: entry data streams straight into the package file behind a
//    local header, which is rewritten with the sizes once known (or, when
//    the file cannot seek, followed by a data descriptor); endUpdate writes
//    the central directory behind the last entry. A later update appends in
//    place again (doUNSAFEUpdateInPlace: the old directory is overwritten
//    first, so an interruption leaves the file without one).
//  - An existing package is rebuilt: new data goes to temporary files, and
//    endUpdate writes the whole archive anew to the update's target or,
//    for an in-place update, to a new file beside the package that then
//    replaces it in one rename (without a known path the result is copied
//    back over the package file).
// Either way the "mimetype" entry comes first.
//
// A package and its entries and streams are used by one thread at a time.
class ZipPackage final : public BasePackage, public std::enable_shared_from_this<ZipPackage> {
public:
    static SPRefType<ZipPackage> create(IPkgFileSystem* fileSystem, const IPkgPolicies* policies,
                                        IXMLParser* parser);
    void release() override { delete this; }

    // Opening (init). `path` may be empty when only a handle is known.
    void init(SPRefType<IPkgFSFile> file, std::ios::openmode mode, const std::string& path);
    // A new, empty package whose pending first entry is the mimetype.
    void initConforming(SPRefType<IPkgFSFile> file, const std::string& path, const std::string& mimeType);

    // IPackage.
    SPRefType<IPkgFile> getFile(const std::string& path, bool create) override;
    SPRefType<IPkgDirectory> getDirectory(const std::string& path, bool create) override;
    bool entryExists(const std::string& path) override;
    SPRefType<IPkgDirectory> getRootDirectory() override;
    std::string getMIMEType() override;
    void setMIMEType(const std::string& type) override;
    bool getProperty(int name, std::string& value) override;
    void setProperty(int name, const std::string& value) override;
    void beginUpdate() override;
    void beginUpdate(const std::string& target, std::ios::openmode mode) override;
    void endUpdate() override;
    void cancelUpdate() override;
    void saveAs(const std::string& path) override;
    void close() override;
    void closeWithoutSave() override;
    void setDefaultCompressionMethod(int method) override;
    SPRefType<IPkgEntryIteratorImpl> createEntryIterator(const std::string& folder,
                                                         const std::string& pattern) override;

    // For entries and streams of this package.
    const ZpCentralDirEntry& record(const std::string& key) const;  // throws 21
    const ZpCentralDirEntry* lookupRecord(const std::string& key) const { return findRecord(key); }
    bool isDirectoryKey(const std::string& key) const;               // explicit or implied
    SPRefType<IPkgEntry> entryFor(const std::string& key);           // null when gone
    void removeEntry(const std::string& key);
    void setEntryCompressionMethod(const std::string& key, int method);
    bool getEntryProperty(const std::string& key, int name, std::string& value) const;
    void setEntryProperty(const std::string& key, int name, const std::string& value);
    void setEntryUnixMode(const std::string& key, unsigned mode);
    void setExpectedSize(const std::string& key, long long size);
    void setExpectedCRC32(const std::string& key, unsigned crc);
    std::unique_ptr<ZipPkgStreamData> openForReading(const std::string& key, bool raw);
    std::unique_ptr<ZipPkgStreamData> openForWriting(const std::string& key);
    // True when the file starts with a local header; throws 16 for a split archive.
    static bool accepts(IPkgFSFileCommon& file);
    // Finishes data written through `data` (finish() is called here).
    void finishWriting(const std::string& key, ZipPkgStreamData& data);
    void abandonWriting(const std::string& key, ZipPkgStreamData& data);

    class ZipPkgEntryIteratorImpl;

private:
    enum class State { Closed, Open, Updating };
    struct Expected {
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> crc;
    };
    // Where an output stream's data goes and how to finish it.
    struct Placement {
        bool direct = false;
        std::uint64_t localHeaderOffset = 0;
        bool headerFinal = false;
        bool sharedTemp = false;
        SPRefType<IPkgFSFile> tempFile;
        ZpLocalFileEntry localHeader;  // as written (direct)
        int method = 0;
    };
    struct Snapshot {
        std::vector<ZpCentralDirEntry> entries;
        std::map<std::string, PkgPropertyMgr::PropertyMap> properties;
        std::string mimeType;
        bool modified = false;
        std::uint64_t appendOffset = 0;
    };

    ZipPackage(IPkgFileSystem* fileSystem, const IPkgPolicies* policies, IXMLParser* parser);
    ~ZipPackage() override;

    void requireOpen() const;
    void beginUpdateWith(const std::string& target);
    std::unique_ptr<ZipPkgStreamData> openForWritingWith(const std::string& key, bool allowDirect);
    void closeFile();
    bool localHeaderAgrees(ZpCentralDirEntry& entry);
    void requireUpdate() const;
    bool directWriting() const;
    void adoptDirectory(ZpCentralDir& directory);
    void rebuildIndex();
    ZpCentralDirEntry* findRecord(const std::string& key);
    const ZpCentralDirEntry* findRecord(const std::string& key) const;
    ZpCentralDirEntry& addNewEntry(const std::string& key);
    void addImpliedFolders(const std::string& key) const;
    void addModifiedEntry(std::size_t index);
    void checkMimetype();
    void readPropertiesFile();
    std::string readSmallEntry(const std::string& key, std::size_t limit);
    void readLocalHeader(ZpCentralDirEntry& entry);
    void setMIMETypeInternal(const std::string& type);
    void preparePropertiesEntry();
    std::vector<std::size_t> writeOrder() const;
    void writeMemoryEntry(ZipWriter& writer, ZpCentralDirEntry& entry);
    void writeCopiedEntry(ZipWriter& writer, ZpCentralDirEntry& entry, IPkgFSFileCommon& source,
                          std::uint64_t sourceOffset);
    void finishAppend();
    void finishRebuild();
    void restoreAppendFile(const Snapshot& snapshot);
    void recodeEntry(const std::string& key, int method);
    void endUpdateState();
    SPRefType<IPkgFSFile> takeTempFile(bool& shared);
    std::string packageComment() const;

    State m_state = State::Closed;
    std::ios::openmode m_mode = std::ios::in;
    SPRefType<IPkgFSFile> m_file;
    // Serialises positioned reads of the package's files by entry streams
    // (which may run on several threads) and local-header reads at open.
    std::mutex m_readLock;
    std::string m_path;
    bool m_appendStrategy = false;

    std::vector<ZpCentralDirEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_index;
    mutable std::unordered_set<std::string> m_impliedFolders;
    mutable bool m_impliedFoldersValid = false;
    std::string m_mimeType;
    std::uint64_t m_generation = 0;

    // Update state.
    std::optional<Snapshot> m_snapshot;
    std::string m_updateTarget;
    std::unordered_set<std::size_t> m_newEntries;
    std::unordered_set<std::size_t> m_modifiedEntries;
    std::map<std::string, Expected> m_expected;
    std::map<std::string, Placement> m_placements;  // entries with an open output stream
    bool m_directoryWritten = false;                // the package file holds a central directory
    std::unique_ptr<ZipWriter> m_writer;  // the package file, appending
    std::uint64_t m_appendOffset = 0;     // end of the entry data in the package file
    bool m_directBusy = false;
    SPRefType<IPkgFSFile> m_sharedTemp;
    std::unique_ptr<ZipWriter> m_sharedTempWriter;
    bool m_sharedTempBusy = false;
    std::vector<SPRefType<IPkgFSFile>> m_tempFiles;
};

} // namespace pkg::zip
