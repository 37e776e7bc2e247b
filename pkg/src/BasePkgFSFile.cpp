/*
 * Wraps a stdio FILE handle as a package file with a cached position, access checks and errors
 * reported as package I/O exceptions. open makes an owned file, adopt lets the caller choose
 * ownership and starts with an unknown position, and adoptTemporary makes an owned file that is
 * deleted on destruction. read and write pass through prepareFor, which adds the seek that stdio
 * needs when switching direction, and both advance the cached position that tell and seek reuse to
 * avoid system calls. close detaches the handle first, so later calls fail requireOpen; it closes
 * owned handles but only flushes borrowed ones.
 */
#include "pkg/BasePkgFSFile.h"

#include <cerrno>
#include <cstring>

#include "pkg/BasePkgFSFileName.h"
#include "pkg/PackageException.h"
#include "Platform.h"

namespace pkg {

namespace {

bool modeReads(const char* mode)
{
    // A mode reads if it starts with 'r' or holds '+'; e.g. "a+b" both reads and writes.
    return mode[0] == 'r' || std::strchr(mode, '+') != nullptr;
}

bool modeWrites(const char* mode)
{
    return mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
}

} // namespace

SPRefType<IPkgFSFile> BasePkgFSFile::open(const std::string& path, const char* stdioMode)
{
    std::FILE* handle = std::fopen(path.c_str(), stdioMode);
    if (!handle)
        throwPackageIOError(kPkgErrOpeningFile, path + ": " + platform::lastErrorText());
    return adoptRef<IPkgFSFile>(new BasePkgFSFile(handle, stdioMode, path, Ownership::Owned));
}

SPRefType<IPkgFSFile> BasePkgFSFile::adopt(std::FILE* handle, const char* stdioMode, std::string name,
                                           Ownership ownership)
{
    if (!handle)
        throwPackageIOError(kPkgErrOpeningFile, "no file handle");
    auto* file = new BasePkgFSFile(handle, stdioMode, std::move(name), ownership);
    // An adopted handle may be anywhere in its stream, so the first tell must ask stdio instead of
    // trusting the cached position.
    file->m_positionKnown = false;
    return adoptRef<IPkgFSFile>(file);
}

SPRefType<IPkgFSFile> BasePkgFSFile::adoptTemporary(std::FILE* handle, std::string path)
{
    // The fixed "w+b" mode marks a temporary file as both readable and writable.
    auto* file = new BasePkgFSFile(handle, "w+b", std::move(path), Ownership::Owned);
    file->m_isTemporary = true;
    return adoptRef<IPkgFSFile>(file);
}

BasePkgFSFile::BasePkgFSFile(std::FILE* handle, const char* stdioMode, std::string name, Ownership ownership)
    : m_handle(handle),
      m_name(std::move(name)),
      m_ownership(ownership),
      m_readable(modeReads(stdioMode)),
      m_writable(modeWrites(stdioMode)),
      m_positionKnown(true)
{
}

BasePkgFSFile::~BasePkgFSFile()
{
    try {
        close();
    } catch (...) {
        // Nothing may leave a destructor; a failed close of a file being
        // dropped has no one left to report to.
    }
    // The file is removed after close, so it is no longer open through this handle when it is
    // deleted.
    if (m_isTemporary)
        platform::removeFile(m_name);
}

void BasePkgFSFile::requireOpen() const
{
    if (!m_handle)
        throwPackageIOError(kPkgErrIllegalState, "the file is closed");
}

void BasePkgFSFile::prepareFor(LastOp op)
{
    // stdio needs a positioning call between reading and writing.
    if (m_lastOp != LastOp::None && m_lastOp != op) {
        // tell returns the cached position, so seeking to it keeps the logical offset while
        // meeting stdio's rule.
        std::uint64_t position = tell();
        if (fseeko(m_handle, static_cast<off_t>(position), SEEK_SET) != 0)
            throwPackageIOError(kPkgErrSeeking, m_name + ": " + platform::lastErrorText());
    }
    m_lastOp = op;
}

std::size_t BasePkgFSFile::read(void* buffer, std::size_t size)
{
    requireOpen();
    if (!m_readable)
        throwPackageIOError(kPkgErrReadingFile, m_name + ": not open for reading");
    prepareFor(LastOp::Read);
    std::size_t got = std::fread(buffer, 1, size, m_handle);
    // A short read without a stream error is end of file and just returns the count; only a real
    // error throws, after clearing the flag and marking the position unknown.
    if (got < size && std::ferror(m_handle)) {
        std::clearerr(m_handle);
        m_positionKnown = false;
        throwPackageIOError(kPkgErrReadingFile, m_name + ": " + platform::lastErrorText());
    }
    m_position += got;
    return got;
}

void BasePkgFSFile::write(const void* buffer, std::size_t size)
{
    requireOpen();
    if (!m_writable)
        throwPackageIOError(kPkgErrWritingFile, m_name + ": not open for writing");
    // Zero-byte writes return before prepareFor, so they do not change the recorded last
    // operation.
    if (size == 0)
        return;
    prepareFor(LastOp::Write);
    std::size_t written = std::fwrite(buffer, 1, size, m_handle);
    // The position advances by the bytes actually written before the check, so the cache stays in
    // step after a partial write.
    m_position += written;
    if (written != size) {
        std::clearerr(m_handle);
        throwPackageIOError(kPkgErrWritingFile, m_name + ": " + platform::lastErrorText());
    }
}

void BasePkgFSFile::seek(std::uint64_t offset)
{
    requireOpen();
    // Seeking to the known current position does nothing and leaves the last operation as it was.
    if (m_positionKnown && m_position == offset)
        return;
    if (fseeko(m_handle, static_cast<off_t>(offset), SEEK_SET) != 0) {
        m_positionKnown = false;
        throwPackageIOError(kPkgErrSeeking, m_name + ": " + platform::lastErrorText());
    }
    m_position = offset;
    m_positionKnown = true;
    // After a real seek, either direction may follow without another positioning call.
    m_lastOp = LastOp::None;
}

std::uint64_t BasePkgFSFile::tell()
{
    requireOpen();
    if (!m_positionKnown) {
        off_t position = ftello(m_handle);
        if (position < 0)
            throwPackageIOError(kPkgErrTelling, m_name + ": " + platform::lastErrorText());
        m_position = static_cast<std::uint64_t>(position);
        m_positionKnown = true;
    }
    return m_position;
}

void BasePkgFSFile::flush()
{
    requireOpen();
    if (std::fflush(m_handle) != 0)
        throwPackageIOError(kPkgErrFlushing, m_name + ": " + platform::lastErrorText());
}

bool BasePkgFSFile::canSeek()
{
    requireOpen();
    // m_canSeek has three states: negative until the first query, then 1 or 0.
    if (m_canSeek < 0)
        m_canSeek = platform::isSeekable(m_handle) ? 1 : 0;
    return m_canSeek == 1;
}

std::uint64_t BasePkgFSFile::size()
{
    requireOpen();
    // Buffered writes are flushed first so that the size reported includes them.
    if (m_lastOp == LastOp::Write)
        flush();
    std::int64_t length = platform::fileSize(m_handle);
    if (length < 0)
        throwPackageIOError(kPkgErrSeeking, m_name + ": " + platform::lastErrorText());
    return static_cast<std::uint64_t>(length);
}

void BasePkgFSFile::close()
{
    if (!m_handle)
        return;
    std::FILE* handle = m_handle;
    // The handle is cleared before fclose, so a failed close is not attempted again by the
    // destructor.
    m_handle = nullptr;
    int result = m_ownership == Ownership::Owned ? std::fclose(handle) : std::fflush(handle);
    if (result != 0)
        throwPackageIOError(kPkgErrClosingPackage, m_name + ": " + platform::lastErrorText());
}

void BasePkgFSFile::truncate(std::uint64_t length)
{
    requireOpen();
    // Buffered data is flushed first so that it cannot be written past the new length after
    // truncation.
    flush();
    if (!platform::truncateFile(m_handle, length))
        throwPackageIOError(kPkgErrTruncating, m_name + ": " + platform::lastErrorText());
}

SPRefType<IPkgFSFileName> BasePkgFSFile::getFileName()
{
    return BasePkgFSFileName::create(m_name);
}

} // namespace pkg
