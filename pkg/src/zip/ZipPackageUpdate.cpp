/*
 * Implements the write side of ZipPackage: changing entries, streaming new entry data into the
 * package, and committing or undoing an update. beginUpdate snapshots the entries, properties,
 * mimetype and append offset. endUpdate then either appends changed entries and a new central
 * directory to the same file (directWriting), or rebuilds the whole archive into a separate
 * target, a sibling file renamed over the package, or a temporary file copied back. Each write
 * stream is bracketed by openForWritingWith and finishWriting (or abandonWriting), with a
 * Placement keyed by entry that says whether bytes go straight to m_writer or to a shared or
 * private temporary file. While a placement is open, its entry cannot be removed or recoded, and
 * the update cannot end. cancelUpdate restores the snapshot and, when appending, truncates the
 * file back to the old offset. endUpdateState clears all per-update state on both paths.
 */
#include "pkg/zip/ZipPackage.h"

#include <algorithm>
#include <cctype>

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

// ---------------------------------------------------------------------------
// Changing entries

ZpCentralDirEntry& ZipPackage::addNewEntry(const std::string& key)
{
    ZpCentralDirEntry entry;
    entry.name = key;
    const bool isFolder = entry.isDirectory();
    CentralDirHeader& header = entry.header;
    header.signature = kCentralDirHeaderSignature;
    header.versionMadeBy = kVersionMadeByUnix;
    // Folders are always stored; files start with the package's default method.
    header.method = isFolder ? kMethodStored : static_cast<std::uint16_t>(m_defaultMethod);
    // Folders get the deflate version too, the same rule writeMemoryEntry applies when it writes
    // them.
    header.versionNeeded = isFolder || header.method == kMethodDeflated ? kVersionDeflated : kVersionStored;
    header.flags = isAscii(key) ? 0 : kFlagUTF8;
    DOSTime now = getDOSTime();
    header.dosTime = now.time;
    header.dosDate = now.date;
    // The Unix mode sits in the high 16 bits, and folders also set the DOS directory bit, e.g.
    // (040755 << 16) | 0x10.
    header.externalAttributes =
        isFolder ? ((kUnixDirectory << 16) | kDosDirectoryAttribute) : (kUnixRegularFile << 16);
    // A new entry starts with in-memory data, so finishAppend and finishRebuild write it even if
    // no stream is ever opened for it.
    entry.hasMemoryData = true;
    m_entries.push_back(std::move(entry));
    const std::size_t index = m_entries.size() - 1;
    // The returned reference points into m_entries, so any later push_back can invalidate it.
    m_index[key] = index;
    if (m_impliedFoldersValid)
        addImpliedFolders(key);
    // Listing it as new keeps addModifiedEntry from also listing it as modified.
    m_newEntries.insert(index);
    m_modified = true;
    return m_entries.back();
}

void ZipPackage::addModifiedEntry(std::size_t index)
{
    // Entries created in this update stay only in m_newEntries; sets make repeated calls harmless.
    if (!m_newEntries.count(index))
        m_modifiedEntries.insert(index);
}

void ZipPackage::removeEntry(const std::string& key)
{
    requireUpdate();
    if (key.empty())
        throwPackageError(kPkgErrBadArgument, "the root cannot be removed");
    std::vector<std::size_t> doomed;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].removed)
            continue;
        std::string entryKey = PkgPath::key(m_entries[i].name);
        // A key ending in '/' also takes everything below it: "a/" dooms "a/" and "a/b.txt", but
        // not "ab".
        bool below = key.back() == '/' && entryKey.compare(0, key.size(), key) == 0;
        if (entryKey == key || below)
            doomed.push_back(i);
    }
    if (doomed.empty())
        throwPackageError(kPkgErrEntryNotFound, key);
    // Every doomed entry is checked before any is marked, so a refusal leaves nothing half
    // removed.
    for (std::size_t index : doomed) {
        if (m_placements.count(PkgPath::key(m_entries[index].name)))
            throwPackageError(kPkgErrIllegalState, "\"" + m_entries[index].name + "\" is being written");
    }
    for (std::size_t index : doomed) {
        // Entries are only marked removed; writeOrder skips them when the archive is written.
        m_entries[index].removed = true;
        m_expected.erase(PkgPath::key(m_entries[index].name));
    }
    // A folder key drops the properties of the whole subtree; a file key drops only its own.
    if (key.back() == '/')
        m_properties.erasePrefix(key);
    else
        m_properties.erase(key);
    if (key == kMimetypeKey)
        m_mimeType.clear();
    rebuildIndex();
    m_modified = true;
}

void ZipPackage::setDefaultCompressionMethod(int method)
{
    // Only stored and deflated are accepted, the two methods writeMemoryEntry and the stream code
    // produce.
    if (method != kMethodStored && method != kMethodDeflated)
        throwPackageError(kPkgErrBadArgument, "compression method " + std::to_string(method));
    BasePackage::setDefaultCompressionMethod(method);
}

void ZipPackage::setEntryCompressionMethod(const std::string& key, int method)
{
    requireUpdate();
    if (method != kMethodStored && method != kMethodDeflated)
        throwPackageError(kPkgErrBadArgument, "compression method " + std::to_string(method));
    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    // Folders and an unchanged method return without marking anything modified.
    if (entry->isDirectory() || entry->header.method == method)
        return;
    if (m_placements.count(key))
        throwPackageError(kPkgErrIllegalState, "\"" + key + "\" is being written");
    // In-memory data is compressed only when it is written, so changing the method is enough.
    if (entry->hasMemoryData) {
        entry->header.method = static_cast<std::uint16_t>(method);
        addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
        m_modified = true;
        return;
    }
    // Data already in the package or in a temporary file must be decoded and encoded again with
    // the new method.
    recodeEntry(key, method);
}

void ZipPackage::recodeEntry(const std::string& key, int method)
{
    // The source is opened while the record still has the old method, so it decodes the existing
    // bytes correctly.
    std::unique_ptr<ZipPkgStreamData> source = openForReading(key, false);
    ZpCentralDirEntry* entry = findRecord(key);
    const std::uint16_t oldMethod = entry->header.method;
    entry->header.method = static_cast<std::uint16_t>(method);
    std::unique_ptr<ZipPkgStreamData> target;
    try {
        // allowDirect false sends the re-encoded data to a temporary file rather than the package
        // writer; if opening fails, the old method is put back.
        target = openForWritingWith(key, false);
    } catch (...) {
        entry->header.method = oldMethod;
        throw;
    }
    try {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            std::size_t got = source->read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            target->write(buffer.data(), got);
        }
    } catch (...) {
        // abandonWriting releases the placement and its busy marks. The record is looked up again
        // before the old method is restored.
        abandonWriting(key, *target);
        findRecord(key)->header.method = oldMethod;
        throw;
    }
    // finishWriting stores the new CRC-32, sizes and data location, along with the method set
    // above.
    finishWriting(key, *target);
}

void ZipPackage::setEntryUnixMode(const std::string& key, unsigned mode)
{
    requireUpdate();
    // Only permission bits up to 07777 (including setuid, setgid and sticky) are accepted.
    if (mode > 07777)
        throwPackageError(kPkgErrBadArgument, "not a permission mode: " + std::to_string(mode));
    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    // The mask keeps only the file-type bits: 040000 for folders, 0100000 for files.
    const std::uint32_t type = entry->isDirectory() ? kUnixDirectory & 0170000 : kUnixRegularFile & 0170000;
    entry->header.versionMadeBy = kVersionMadeByUnix;
    // E.g. mode 0600 on a file gives (0100000 | 0600) << 16; folders also keep DOS bit 0x10.
    entry->header.externalAttributes =
        ((type | mode) << 16) | (entry->isDirectory() ? kDosDirectoryAttribute : 0);
    addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
    m_modified = true;
}

void ZipPackage::setExpectedSize(const std::string& key, long long size)
{
    requireUpdate();
    if (size < 0)
        throwPackageError(kPkgErrBadArgument, "negative size");
    record(key);
    // An announced size is checked in finishWriting and, with direct writing, lets the local
    // header be final or reserve 64-bit size fields.
    m_expected[key].size = static_cast<std::uint64_t>(size);
}

void ZipPackage::setExpectedCRC32(const std::string& key, unsigned crc)
{
    requireUpdate();
    record(key);
    // An announced CRC-32 is checked in finishWriting; together with a size, it lets stored data
    // get a final header up front.
    m_expected[key].crc = crc;
}

void ZipPackage::setMIMEType(const std::string& type)
{
    requireUpdate();
    setMIMETypeInternal(type);
}

void ZipPackage::setMIMETypeInternal(const std::string& type)
{
    // Accepted types are non-empty, at most 1024 bytes, and free of spaces, control characters and
    // DEL.
    if (!isValidMimeType(type))
        throwPackageError(kPkgErrBadArgument, "invalid mimetype \"" + type + "\"");
    ZpCentralDirEntry* entry = findRecord(kMimetypeKey);
    const bool direct = m_state == State::Updating && directWriting();
    // When appending, the same type already on disk from the file needs no new record.
    if (direct && entry && type == m_mimeType && !entry->hasMemoryData)
        return;  // already written first
    // When appending, the mimetype must be the first record, so it is refused once any byte has
    // been written.
    if (direct && m_writer->offset() > 0)
        throwPackageError(kPkgErrConformance, "the mimetype must be set before anything else is written");
    if (entry && m_placements.count(kMimetypeKey))
        throwPackageError(kPkgErrIllegalState, "the mimetype is being written");
    if (!entry)
        entry = &addNewEntry(kMimetypeKey);
    else
        addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
    // The mimetype is always stored uncompressed.
    entry->header.method = kMethodStored;
    entry->header.versionNeeded = kVersionStored;
    entry->memoryData = type;
    entry->hasMemoryData = true;
    // Dropping the file reference and the known offset leaves the in-memory text as the entry's
    // only source.
    entry->dataFile.reset();
    entry->dataOffsetKnown = false;
    m_mimeType = type;
    m_modified = true;
    // When appending, it is written at once so that it lands at offset 0.
    if (direct)
        writeMemoryEntry(*m_writer, *entry);
}

// ---------------------------------------------------------------------------
// Writing entry data

SPRefType<IPkgFSFile> ZipPackage::takeTempFile(bool& shared)
{
    // The first open stream gets the shared temporary file, created lazily with a writer at offset
    // 0. Later streams add to the same file, each from its own start offset.
    if (!m_sharedTempBusy) {
        if (!m_sharedTemp) {
            m_sharedTemp = fileSystem().createTempFile();
            m_sharedTempWriter = std::make_unique<ZipWriter>(m_sharedTemp, 0);
        }
        m_sharedTempBusy = true;
        shared = true;
        return m_sharedTemp;
    }
    // A second stream open at the same time gets a file of its own.
    SPRefType<IPkgFSFile> temp = fileSystem().createTempFile();
    // The list keeps each private temporary file alive until endUpdateState clears it.
    m_tempFiles.push_back(temp);
    shared = false;
    return temp;
}

std::unique_ptr<ZipPkgStreamData> ZipPackage::openForWriting(const std::string& key)
{
    return openForWritingWith(key, true);
}

std::unique_ptr<ZipPkgStreamData> ZipPackage::openForWritingWith(const std::string& key, bool allowDirect)
{
    requireOpen();
    if (m_state != State::Updating && !(m_mode & std::ios::out))
        throwPackageError(kPkgErrInputOnly);
    requireUpdate();
    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    if (entry->isDirectory())
        throwPackageError(kPkgErrBadArgument, "\"" + key + "\" is a directory");
    if (m_placements.count(key))
        throwPackageError(kPkgErrIllegalState, "\"" + key + "\" is already being written");
    // A method other than stored or deflated on the record falls back to the package default.
    int method = entry->header.method;
    if (method != kMethodStored && method != kMethodDeflated)
        method = m_defaultMethod;

    Placement placement;
    placement.method = method;
    std::unique_ptr<ZipPkgStreamData> data;
    // Only one stream at a time may write straight to the package; others, and calls with
    // allowDirect false, use temporary files.
    if (allowDirect && directWriting() && !m_directBusy) {
        // The count check avoids inserting an empty expectation through operator[].
        const Expected expected = m_expected.count(key) ? m_expected[key] : Expected{};
        const std::uint64_t threshold = ZipWriter::zip64Threshold();
        ZpCentralDirEntry header = *entry;
        header.header.method = static_cast<std::uint16_t>(method);
        header.header.versionNeeded = method == kMethodDeflated ? kVersionDeflated : kVersionStored;
        // The data is written fresh, so descriptor and encryption flags from the old record do not
        // carry over.
        header.header.flags &= static_cast<std::uint16_t>(~(kFlagDataDescriptor | kFlagEncrypted));
        // Only stored data with announced size and CRC-32 has a final header up front.
        const bool final = method == kMethodStored && expected.size && expected.crc;
        const bool reserveZip64 = expected.size && *expected.size >= threshold;
        // A header that is not final is patched later on a writer that can seek; otherwise the
        // sizes go into a data descriptor after the data.
        if (!final && !m_writer->canSeek())
            header.header.flags |= kFlagDataDescriptor;
        if (final) {
            header.header.crc32 = *expected.crc;
            header.compressedSize = *expected.size;
            header.uncompressedSize = *expected.size;
        }
        placement.localHeader = ZpLocalFileEntry::forEntry(header, final, reserveZip64, threshold);
        // The header's offset is kept so finishWriting can rewrite it and locate the data.
        placement.localHeaderOffset = m_writer->writeLocalHeader(placement.localHeader);
        placement.direct = true;
        placement.headerFinal = final;
        // A null owner makes the stream write through the package's own writer.
        data = ZipPkgStreamData::forWriting(*m_writer, nullptr, method);
        m_directBusy = true;
    } else {
        bool shared = false;
        SPRefType<IPkgFSFile> temp = takeTempFile(shared);
        placement.tempFile = temp;
        placement.sharedTemp = shared;
        try {
            // The shared file's writer belongs to the package; a private file's writer is owned by
            // the stream data.
            if (shared) {
                data = ZipPkgStreamData::forWriting(*m_sharedTempWriter, nullptr, method);
            } else {
                auto writer = std::make_unique<ZipWriter>(temp, 0);
                ZipWriter& sink = *writer;
                data = ZipPkgStreamData::forWriting(sink, std::move(writer), method);
            }
        } catch (...) {
            // If the stream cannot be created, the shared file is released so the next stream can
            // take it.
            if (shared)
                m_sharedTempBusy = false;
            throw;
        }
    }
    // The placement is registered only after the stream exists, so a failure above leaves no open
    // placement.
    m_placements.emplace(key, std::move(placement));
    return data;
}

void ZipPackage::abandonWriting(const std::string& key, ZipPkgStreamData& data)
{
    (void)data;
    auto found = m_placements.find(key);
    // An unknown key is ignored, so a second call is harmless; bytes already written stay where
    // they are.
    if (found == m_placements.end())
        return;
    if (found->second.direct)
        m_directBusy = false;
    if (found->second.sharedTemp)
        m_sharedTempBusy = false;
    m_placements.erase(found);
}

void ZipPackage::finishWriting(const std::string& key, ZipPkgStreamData& data)
{
    auto found = m_placements.find(key);
    if (found == m_placements.end())
        throwPackageError(kPkgErrIllegalState, "\"" + key + "\" is not being written");
    // The placement is removed before anything below can throw, and BusyRelease clears its marks
    // on every exit.
    Placement placement = std::move(found->second);
    m_placements.erase(found);
    bool unusedFlag = false;
    // unusedFlag takes the reset for a mark this placement does not hold, so another stream's busy
    // mark is left alone.
    BusyRelease release(placement.direct ? m_directBusy : unusedFlag,
                        placement.sharedTemp ? m_sharedTempBusy : unusedFlag);

    const ZipPkgStreamData::Result result = data.finish();
    Expected expected;
    // The announcement is used up whether or not the data matches it.
    if (auto announced = m_expected.find(key); announced != m_expected.end()) {
        expected = announced->second;
        m_expected.erase(announced);
    }
    // Only announced values are compared; a mismatch throws after the data has been written.
    if ((expected.size && *expected.size != result.uncompressedSize) || (expected.crc && *expected.crc != result.crc32))
        throwPackageError(kPkgErrWritingFile, "the data written to \"" + key +
                                                  "\" does not match the announced size or CRC-32");

    ZpCentralDirEntry* entry = findRecord(key);
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, key);
    const std::uint64_t threshold = ZipWriter::zip64Threshold();
    if (placement.direct) {
        ZpLocalFileEntry& local = placement.localHeader;
        if (!placement.headerFinal) {
            if (m_writer->canSeek()) {
                // setSizes fails when the real sizes need 64-bit fields that the header did not
                // reserve.
                if (!local.setSizes(result.crc32, result.compressedSize, result.uncompressedSize, threshold))
                    throwPackageError(kPkgErrFileTooBig, "\"" + key +
                                                             "\" needs 64-bit sizes; announce them with setExpectedSize");
                m_writer->rewriteLocalHeader(placement.localHeaderOffset, local);
            } else {
                // Without seeking, large sizes fit only if the header reserved 64-bit fields,
                // which happens when the size was announced.
                bool large = result.compressedSize >= threshold || result.uncompressedSize >= threshold;
                if (large && !local.hasZip64Sizes)
                    throwPackageError(kPkgErrFileTooBig, "\"" + key +
                                                             "\" needs 64-bit sizes; announce them with setExpectedSize");
                m_writer->writeDataDescriptor(result.crc32, result.compressedSize, result.uncompressedSize,
                                              local.hasZip64Sizes);
            }
        }
        // The central record takes the flags and version actually written in the local header.
        entry->header.flags = local.header.flags;
        entry->header.versionNeeded = local.header.versionNeeded;
        entry->localHeaderOffset = placement.localHeaderOffset;
        entry->dataFile.reset();
        // The data starts right after the local header record and spans compressedSize bytes.
        entry->dataOffset = placement.localHeaderOffset + local.recordSize();
        entry->dataLimit = entry->dataOffset + result.compressedSize;
    } else {
        // maybeSwitchToTemp: the entry's data now lives in the temporary file.
        entry->header.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
        entry->header.versionNeeded = placement.method == kMethodDeflated ? kVersionDeflated : kVersionStored;
        // For a temporary file, the data starts at the stream's start offset and has no known
        // limit.
        entry->dataFile = placement.tempFile;
        entry->dataOffset = data.sinkStartOffset();
        entry->dataLimit = UINT64_MAX;
    }
    entry->header.method = static_cast<std::uint16_t>(placement.method);
    entry->header.crc32 = result.crc32;
    entry->compressedSize = result.compressedSize;
    entry->uncompressedSize = result.uncompressedSize;
    entry->dataOffsetKnown = true;
    // The written data replaces any in-memory data.
    entry->hasMemoryData = false;
    entry->memoryData.clear();
    addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
    m_modified = true;
}

void ZipPackage::writeMemoryEntry(ZipWriter& writer, ZpCentralDirEntry& entry)
{
    std::string payload;
    const std::string& data = entry.memoryData;
    // Folders are always written stored.
    if (entry.isDirectory())
        entry.header.method = kMethodStored;
    // The whole buffer is deflated with finish set, looping until the deflater reports done.
    if (entry.header.method == kMethodDeflated) {
        Deflater deflater;
        deflater.setInput(data.data(), data.size());
        std::vector<char> buffer(64 * 1024);
        bool done = false;
        while (!done) {
            std::size_t produced = deflater.deflate(buffer.data(), buffer.size(), true, done);
            payload.append(buffer.data(), produced);
        }
    } else {
        entry.header.method = kMethodStored;
        payload = data;
    }
    // The CRC-32 covers the uncompressed data.
    entry.header.crc32 = crc32Update(0, data.data(), data.size());
    entry.uncompressedSize = data.size();
    entry.compressedSize = payload.size();
    // All sizes are known before writing, so the header is final and needs no data descriptor.
    entry.header.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
    entry.header.versionNeeded =
        entry.header.method == kMethodDeflated || entry.isDirectory() ? kVersionDeflated : kVersionStored;
    ZpLocalFileEntry local = ZpLocalFileEntry::forEntry(entry, true, false, ZipWriter::zip64Threshold());
    entry.localHeaderOffset = writer.writeLocalHeader(local);
    writer.write(payload);
    entry.dataFile.reset();
    entry.dataOffset = entry.localHeaderOffset + local.recordSize();
    entry.dataOffsetKnown = true;
    entry.dataLimit = entry.dataOffset + entry.compressedSize;
    entry.hasMemoryData = false;
    entry.memoryData.clear();
}

void ZipPackage::writeCopiedEntry(ZipWriter& writer, ZpCentralDirEntry& entry, IPkgFSFileCommon& source,
                                  std::uint64_t sourceOffset)
{
    // Encrypted data may depend on its descriptor flag; keep both as they were.
    const bool keepDescriptor = (entry.header.flags & kFlagEncrypted) && (entry.header.flags & kFlagDataDescriptor);
    if (!keepDescriptor)
        entry.header.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
    ZpLocalFileEntry local = ZpLocalFileEntry::forEntry(entry, true, false, ZipWriter::zip64Threshold());
    entry.header.versionNeeded = local.header.versionNeeded;
    entry.localHeaderOffset = writer.writeLocalHeader(local);
    // compressedSize raw bytes are copied unchanged; the CRC-32 and sizes come from the record.
    writer.copyFrom(source, sourceOffset, entry.compressedSize);
    if (keepDescriptor)
        writer.writeDataDescriptor(entry.header.crc32, entry.compressedSize, entry.uncompressedSize, local.hasZip64Sizes);
    entry.dataFile.reset();
    entry.dataOffset = entry.localHeaderOffset + local.recordSize();
    entry.dataOffsetKnown = true;
    entry.dataLimit = entry.dataOffset + entry.compressedSize;
    entry.hasMemoryData = false;
}

// ---------------------------------------------------------------------------
// Updates

void ZipPackage::beginUpdate()
{
    // An empty target means the package is updated in place.
    beginUpdateWith(std::string());
}

void ZipPackage::beginUpdate(const std::string& target, std::ios::openmode mode)
{
    requireOpen();
    // The requested mode must allow writing, even though the package itself may be open for
    // reading only.
    if (!(mode & std::ios::out))
        throwPackageError(kPkgErrUpdateRequiresWrite);
    if (target.empty())
        throwPackageError(kPkgErrBadArgument, "no update target");
    beginUpdateWith(target);
}

void ZipPackage::beginUpdateWith(const std::string& target)
{
    requireOpen();
    if (m_state == State::Updating)
        throwPackageError(kPkgErrUpdateInProgress);
    // An update into another file leaves this one untouched, so it may be
    // open for reading only.
    if (target.empty() && !(m_mode & std::ios::out))
        throwPackageError(kPkgErrUpdateRequiresWrite);
    // Appending again would have to overwrite the directory already streamed to a file that cannot
    // seek.
    if (m_appendStrategy && target.empty() && m_directoryWritten && !m_file->canSeek())
        throwPackageError(kPkgErrIllegalState, "the package was streamed to a file that cannot seek");
    Snapshot snapshot;
    // The snapshot lets cancelUpdate restore everything, and lets a failed start roll back.
    snapshot.entries = m_entries;
    snapshot.properties = m_properties.all();
    snapshot.mimeType = m_mimeType;
    snapshot.modified = m_modified;
    snapshot.appendOffset = m_appendOffset;
    m_snapshot = std::move(snapshot);
    m_updateTarget = target;
    m_state = State::Updating;
    if (directWriting()) {
        // The writer begins at m_appendOffset, the end of the existing entry data.
        m_writer = std::make_unique<ZipWriter>(m_file, m_appendOffset);
        // A pending mimetype goes first while nothing has been written.
        ZpCentralDirEntry* mimetype = findRecord(kMimetypeKey);
        // A mimetype still held in memory goes first while nothing has been written yet.
        if (mimetype && mimetype->hasMemoryData && m_appendOffset == 0) {
            try {
                writeMemoryEntry(*m_writer, *mimetype);
            } catch (...) {
                // A failure restores the entries and leaves the update state, so the package is as
                // before.
                m_entries = std::move(m_snapshot->entries);
                rebuildIndex();
                endUpdateState();
                throw;
            }
        }
    }
}

std::vector<std::size_t> ZipPackage::writeOrder() const
{
    std::vector<std::size_t> order;
    order.reserve(m_entries.size());
    const ZpCentralDirEntry* mimetype = findRecord(kMimetypeKey);
    // The mimetype comes first wherever it sits in m_entries; then the other entries follow in
    // their order, without removed ones.
    if (mimetype)
        order.push_back(static_cast<std::size_t>(mimetype - m_entries.data()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].removed && &m_entries[i] != mimetype)
            order.push_back(i);
    }
    return order;
}

void ZipPackage::preparePropertiesEntry()
{
    // The properties entry is touched only when properties changed in this update.
    if (!m_properties.isModified())
        return;
    const std::string key = PkgPropertyMgr::kPropertiesFileName;
    ZpCentralDirEntry* entry = findRecord(key);
    // Generic properties are serialized into a deflated in-memory entry; without them, an existing
    // properties file is marked removed.
    if (m_properties.hasGenericProperties()) {
        std::string text = m_properties.writePropertiesFile();
        if (!entry)
            entry = &addNewEntry(key);
        else
            addModifiedEntry(static_cast<std::size_t>(entry - m_entries.data()));
        entry->header.method = kMethodDeflated;
        entry->memoryData = std::move(text);
        entry->hasMemoryData = true;
        entry->dataFile.reset();
        entry->dataOffsetKnown = false;
    } else if (entry) {
        entry->removed = true;
        rebuildIndex();
    }
}

void ZipPackage::endUpdate()
{
    requireUpdate();
    // Committing while a stream is open would lose its data, so the first open key is reported
    // instead.
    if (!m_placements.empty())
        throwPackageError(kPkgErrIllegalState, "\"" + m_placements.begin()->first + "\" is still being written");
    preparePropertiesEntry();
    if (directWriting())
        finishAppend();
    else
        finishRebuild();
    endUpdateState();
    // After a commit, the package counts as unmodified.
    m_modified = false;
    m_properties.setModified(false);
}

void ZipPackage::finishAppend()
{
    ZipWriter& writer = *m_writer;
    const std::vector<std::size_t> order = writeOrder();
    for (std::size_t index : order) {
        ZpCentralDirEntry& entry = m_entries[index];
        // In-memory entries are written fresh, and temporary-file data is copied. Entries with
        // neither are already in the package file and stay where they are.
        if (entry.hasMemoryData) {
            writeMemoryEntry(writer, entry);
        } else if (entry.dataFile) {
            SPRefType<IPkgFSFile> source = entry.dataFile;
            writeCopiedEntry(writer, entry, *source, entry.dataOffset);
        }
    }
    // The new directory starts here, so the next append overwrites it with entries and writes a
    // new directory.
    m_appendOffset = writer.offset();
    std::vector<const ZpCentralDirEntry*> list;
    list.reserve(order.size());
    for (std::size_t index : order)
        list.push_back(&m_entries[index]);
    writer.writeCentralDirectory(list, packageComment());
    // Truncating drops leftover bytes from an older, longer directory.
    if (writer.canSeek())
        m_file->truncate(writer.offset());
    m_file->flush();
    m_directoryWritten = true;
    // The directory's order becomes the entries' order.
    std::vector<ZpCentralDirEntry> ordered;
    ordered.reserve(order.size());
    for (std::size_t index : order)
        ordered.push_back(std::move(m_entries[index]));
    m_entries = std::move(ordered);
    rebuildIndex();
}

void ZipPackage::finishRebuild()
{
    enum class Destination { Target, Beside, CopyBack };
    Destination destination;
    SPRefType<IPkgFSFile> out;
    std::string besidePath;
    // A target that is the package's own file is treated as no target.
    if (!m_updateTarget.empty() && !(m_path.size() && platform::sameFile(m_updateTarget, m_path))) {
        destination = Destination::Target;
        out = fileSystem().openFile(fileSystem().makeFileName(m_updateTarget),
                                    std::ios::in | std::ios::out | std::ios::trunc);
    } else if (!m_path.empty()) {
        destination = Destination::Beside;
        // The new archive is written next to the package and replaces it in
        // one rename, so that an interruption leaves the old one whole.
        BasePkgFileSystem& names = BasePkgFileSystem::instance();
        for (int attempt = 0; attempt < kBesideNameAttempts && !out; ++attempt) {
            std::string temp = names.nextTempPath();
            // The suffix is the last part of a temporary path, or the attempt number when that
            // path is empty.
            std::string suffix = temp.empty() ? std::to_string(attempt) : temp.substr(temp.rfind('/') + 1);
            besidePath = m_path + "." + suffix;
            // Exclusive creation never reuses an existing file; up to kBesideNameAttempts names
            // are tried.
            if (std::FILE* handle = platform::createExclusive(besidePath))
                out = BasePkgFSFile::adopt(handle, "w+b", besidePath);
        }
        if (!out)
            throwPackageIOError(kPkgErrCreatingTempFile, m_path + ": " + platform::lastErrorText());
    } else {
        destination = Destination::CopyBack;
        out = fileSystem().createTempFile();
    }

    try {
        ZipWriter writer(out, 0);
        std::vector<ZpCentralDirEntry> written;
        const std::vector<std::size_t> order = writeOrder();
        written.reserve(order.size());
        for (std::size_t index : order) {
            ZpCentralDirEntry& original = m_entries[index];
            // Records are copied, so m_entries stays unchanged if the rebuild fails.
            ZpCentralDirEntry entry = original;
            if (entry.hasMemoryData) {
                writeMemoryEntry(writer, entry);
            } else if (entry.dataFile) {
                writeCopiedEntry(writer, entry, *entry.dataFile, entry.dataOffset);
            } else {
                if (!m_file->isReadable())
                    throwPackageError(kPkgErrWriteOnly);
                // The data offset is known only after the local header has been read.
                if (!original.dataOffsetKnown)
                    readLocalHeader(original);
                writeCopiedEntry(writer, entry, *m_file, original.dataOffset);
            }
            written.push_back(std::move(entry));
        }
        std::vector<const ZpCentralDirEntry*> list;
        list.reserve(written.size());
        for (const ZpCentralDirEntry& entry : written)
            list.push_back(&entry);
        writer.writeCentralDirectory(list, packageComment());
        out->flush();

        switch (destination) {
        case Destination::Target:
            m_file->close();
            // The package continues on the new target, open for reading and writing.
            m_file = out;
            m_path = m_updateTarget;
            m_mode = std::ios::in | std::ios::out;
            break;
        case Destination::Beside:
            out->close();
            fileSystem().renameFile(besidePath, m_path);
            // Clearing the path keeps the failure handler from deleting the file that now replaced
            // the package.
            besidePath.clear();
            m_file->close();
            m_file = fileSystem().openFile(fileSystem().makeFileName(m_path), std::ios::in | std::ios::out);
            m_mode = std::ios::in | std::ios::out;
            break;
        case Destination::CopyBack: {
            ZipWriter back(m_file, 0);
            // A package without a path is overwritten with the rebuilt bytes and cut to their
            // length.
            back.copyFrom(*out, 0, writer.offset());
            m_file->truncate(writer.offset());
            m_file->flush();
            break;
        }
        }
    } catch (...) {
        // Only a sibling file is deleted on failure; out is released first so it is closed.
        if (!besidePath.empty()) {
            out.reset();
            platform::removeFile(besidePath);
        }
        throw;
    }

    // Read the result back: the package continues on what is now on disk.
    ZpCentralDir directory;
    // The directory is read back from the package file, so records hold real offsets.
    directory.read(*m_file);
    adoptDirectory(directory);
    m_appendStrategy = false;
}

void ZipPackage::restoreAppendFile(const Snapshot& snapshot)
{
    // If nothing was written past the old offset, there is nothing to undo.
    if (!m_writer || m_writer->offset() == snapshot.appendOffset)
        return;
    if (!m_file->canSeek())
        throwPackageError(kPkgErrUnsupportedOperation, "an update streamed to a file that cannot seek cannot be undone");
    ZipWriter writer(m_file, snapshot.appendOffset);
    // If a new directory was written, the old one is rebuilt from the snapshot at the old offset,
    // using the root's archive comment property.
    if (m_directoryWritten) {
        std::vector<const ZpCentralDirEntry*> list;
        for (const ZpCentralDirEntry& entry : snapshot.entries) {
            if (!entry.removed)
                list.push_back(&entry);
        }
        std::string comment;
        for (const auto& [path, properties] : snapshot.properties) {
            if (path.empty() && properties.count(kPropArchiveComment))
                comment = properties.at(kPropArchiveComment);
        }
        writer.writeCentralDirectory(list, comment);
    }
    m_file->truncate(writer.offset());
    m_file->flush();
}

void ZipPackage::cancelUpdate()
{
    requireUpdate();
    if (!m_placements.empty())
        throwPackageError(kPkgErrIllegalState, "\"" + m_placements.begin()->first + "\" is still being written");
    // The snapshot is moved out before endUpdateState resets it.
    Snapshot snapshot = std::move(*m_snapshot);
    if (directWriting())
        restoreAppendFile(snapshot);
    m_entries = std::move(snapshot.entries);
    rebuildIndex();
    // The properties are rebuilt from the snapshot and marked unmodified.
    m_properties.clear();
    for (const auto& [path, properties] : snapshot.properties) {
        for (const auto& [name, value] : properties)
            m_properties.set(path, name, value);
    }
    m_properties.setModified(false);
    m_mimeType = std::move(snapshot.mimeType);
    m_appendOffset = snapshot.appendOffset;
    endUpdateState();
    // The modified flag is restored after endUpdateState, which leaves it untouched.
    m_modified = snapshot.modified;
}

void ZipPackage::endUpdateState()
{
    m_snapshot.reset();
    m_updateTarget.clear();
    m_newEntries.clear();
    m_modifiedEntries.clear();
    m_expected.clear();
    m_placements.clear();
    m_directBusy = false;
    m_sharedTempBusy = false;
    // The shared writer is dropped before the shared file it writes into.
    m_sharedTempWriter.reset();
    m_sharedTemp.reset();
    m_tempFiles.clear();
    m_writer.reset();
    // Entries from temporary files keep their files alive through dataFile after the lists are
    // cleared.
    m_state = State::Open;
}

void ZipPackage::saveAs(const std::string& path)
{
    requireOpen();
    if (path.empty())
        throwPackageError(kPkgErrBadArgument, "no path");
    // During an update, saveAs redirects that update's target and commits it; otherwise it runs a
    // one-shot update into the path.
    if (m_state == State::Updating) {
        m_updateTarget = path;
        endUpdate();
        return;
    }
    beginUpdateWith(path);
    endUpdate();
}

} // namespace pkg::zip
