/*
 * Helpers shared by the package tests: a scratch directory deleted on destruction, file and shell
 * utilities, raw deflate and CRC-32 through zlib, and little-endian byte patching. ArchiveBuilder
 * collects RawEntry values through chained calls and writes ZIP archives byte by byte, so tests
 * can plant inconsistent headers. Its build() lays out each local header with its data, then the
 * central directory, then the end record. It stores every offset in public members so tests can
 * patch bytes afterwards with put16, put32 or put64. openForReading, readAllEntries and readStream
 * read a package back through the library, draining every file entry.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "pkg/BasePkgEntryIterator.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace pkg::test {

namespace {
// Gives each TempDir in the process a distinct suffix; being atomic, concurrent constructions also
// get different values.
std::atomic<int> g_counter{0};
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base && *base ? base : "/tmp";
    // The name joins the process id and the counter, e.g. pkg_tests_4242_0 then pkg_tests_4242_1,
    // so parallel test processes do not collide.
    m_path = (root / ("pkg_tests_" + std::to_string(::getpid()) + "_" + std::to_string(g_counter++))).string();
    // Anything already at that path is cleared, so each test starts from an empty directory.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Folders left read-only by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Permissions are added before increment descends into the directory, so one left without
        // read or search rights can still be listed and emptied. Symlinked directories are skipped
        // so targets outside the tree are not changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // Every error is swallowed through the error_code, so the destructor does not throw.
    std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    // Copying the whole buffer from a binary stream keeps every byte, including zero bytes and CR
    // LF pairs.
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Missing parent directories are created first, so tests can write to nested paths directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream bad, so this single check covers both opening and
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool pathExists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes the shell takes every character literally except the quote itself,
        // which is closed, escaped and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

int runCommand(const std::string& command, std::string* output, bool withStandardError)
{
    std::string full = command + (withStandardError ? " 2>&1" : "");
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    std::size_t got;
    // The pipe is read to the end even when output is null, so the command never blocks on a full
    // pipe while pclose waits for it.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output)
            output->append(buffer, got);
    }
    int status = ::pclose(pipe);
    // A wait failure or a command killed by a signal is reported as -1, like a failed popen;
    // otherwise the command's exit code is returned.
    if (status < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& root)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Each regular file is paired with its path relative to root and its content; directories
        // and other types are skipped.
        if (it->is_regular_file(ignored))
            files.emplace_back(std::filesystem::relative(it->path(), root).string(), readFile(it->path().string()));
    }
    // Sorting by path makes the result independent of directory iteration order, so whole lists
    // can be compared.
    std::sort(files.begin(), files.end());
    return files;
}

std::string deflateRaw(const std::string& data, int level)
{
    z_stream stream{};
    // Negative window bits of 15 produce raw deflate data with no zlib header or checksum, the
    // form that ZIP method 8 stores.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus a margin sizes the buffer so one Z_FINISH call can complete the stream.
    // Any other outcome leaves result short of Z_STREAM_END and throws.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(stream.total_out);
    return out;
}

std::uint32_t crc32Of(const std::string& data)
{
    // A starting value of 0 gives the CRC-32 of this data alone, the value stored in ZIP headers.
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Overwrites two bytes in little-endian order, the byte order of every ZIP field. offset + 1 must
// already lie inside the string.
void put16(std::string& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put64(std::string& bytes, std::size_t offset, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint16_t get16(const std::string& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::uint32_t get32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // Bytes are taken from the highest address down, so earlier bytes shift upward and the lowest
    // address ends up in the low byte: 50 4B 03 04 reads as 0x04034B50.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

namespace {

// Appends instead of overwriting; build() uses these while the archive grows.
void append16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void append32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

ArchiveBuilder& ArchiveBuilder::add(RawEntry entry)
{
    m_entries.push_back(std::move(entry));
    // Returning the builder allows chained calls.
    return *this;
}

ArchiveBuilder& ArchiveBuilder::comment(std::string text)
{
    m_comment = std::move(text);
    return *this;
}

// The override replaces the count written in the end record, letting a test make it disagree with
// the real number of directory records.
ArchiveBuilder& ArchiveBuilder::overrideEntryCount(std::uint16_t count)
{
    m_entryCount = count;
    return *this;
}

std::string ArchiveBuilder::build()
{
    std::string out;
    // Offsets are rebuilt on every call, so build() can run again after more entries are added.
    localOffsets.clear();
    centralOffsets.clear();
    struct Resolved {
        std::uint32_t crc, compressed, uncompressed;
    };
    // Keeps each entry's CRC and sizes so the central directory repeats exactly what the local
    // pass wrote.
    std::vector<Resolved> resolved;
    for (const RawEntry& entry : m_entries) {
        // An explicit payload wins. Otherwise method 8 data is deflated, and any other method
        // stores the data unchanged.
        std::string payload = entry.payload ? *entry.payload
                                            : (entry.method == 8 ? deflateRaw(entry.data) : entry.data);
        // Overrides let a test write wrong CRCs or sizes. By default the CRC and uncompressed size
        // come from data, and the compressed size from the payload.
        Resolved values{entry.crc.value_or(crc32Of(entry.data)),
                        entry.compressedSize.value_or(static_cast<std::uint32_t>(payload.size())),
                        entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.data.size()))};
        resolved.push_back(values);
        // A separate local name lets the local header disagree with the central directory record.
        const std::string& localName = entry.localName ? *entry.localName : entry.name;
        // Bit 0x0008 announces a data descriptor after the payload; it is set in both the local
        // and central flags.
        std::uint16_t flags = static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
        localOffsets.push_back(out.size());
        append32(out, 0x04034b50);
        // Version needed is 20 for deflate and 10 for every other method.
        append16(out, entry.method == 8 ? 20 : 10);
        append16(out, flags);
        append16(out, entry.method);
        append16(out, entry.dosTime);
        append16(out, entry.dosDate);
        // With a descriptor, the local CRC and sizes are written as zero; the real values follow
        // the payload.
        append32(out, entry.dataDescriptor ? 0 : values.crc);
        append32(out, entry.dataDescriptor ? 0 : values.compressed);
        append32(out, entry.dataDescriptor ? 0 : values.uncompressed);
        append16(out, static_cast<std::uint16_t>(localName.size()));
        append16(out, static_cast<std::uint16_t>(entry.localExtra.size()));
        out += localName;
        out += entry.localExtra;
        out += payload;
        if (entry.dataDescriptor) {
            append32(out, 0x08074b50);
            append32(out, values.crc);
            append32(out, values.compressed);
            append32(out, values.uncompressed);
        }
    }
    // The central directory starts right after the last local record, or at 0 for an empty
    // builder.
    directoryOffset = out.size();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const RawEntry& entry = m_entries[i];
        std::uint16_t flags = static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
        centralOffsets.push_back(out.size());
        append32(out, 0x02014b50);
        append16(out, entry.versionMadeBy);
        append16(out, entry.method == 8 ? 20 : 10);
        append16(out, flags);
        append16(out, entry.method);
        append16(out, entry.dosTime);
        append16(out, entry.dosDate);
        append32(out, resolved[i].crc);
        append32(out, resolved[i].compressed);
        append32(out, resolved[i].uncompressed);
        append16(out, static_cast<std::uint16_t>(entry.name.size()));
        append16(out, static_cast<std::uint16_t>(entry.centralExtra.size()));
        append16(out, static_cast<std::uint16_t>(entry.comment.size()));
        // Disk number start and internal attributes are both written as zero.
        append16(out, 0);
        append16(out, 0);
        append32(out, entry.externalAttributes);
        // Each central record points back at the local header written for the same index.
        append32(out, static_cast<std::uint32_t>(localOffsets[i]));
        out += entry.name;
        out += entry.centralExtra;
        out += entry.comment;
    }
    const std::size_t directorySize = out.size() - directoryOffset;
    endOffset = out.size();
    // Unless overridden, the count is the real number of entries. It is written both as the count
    // on this disk and as the total.
    const std::uint16_t count = m_entryCount.value_or(static_cast<std::uint16_t>(m_entries.size()));
    append32(out, 0x06054b50);
    // Both disk numbers are zero, describing a single-disk archive.
    append16(out, 0);
    append16(out, 0);
    append16(out, count);
    append16(out, count);
    append32(out, static_cast<std::uint32_t>(directorySize));
    append32(out, static_cast<std::uint32_t>(directoryOffset));
    append16(out, static_cast<std::uint16_t>(m_comment.size()));
    out += m_comment;
    return out;
}

std::string conformingArchive(const std::vector<std::pair<std::string, std::string>>& files, const std::string& mimeType)
{
    ArchiveBuilder builder;
    // mimetype goes first, ahead of the deflated files, using RawEntry's default method.
    builder.add(RawEntry{.name = "mimetype", .data = mimeType});
    for (const auto& [name, content] : files)
        builder.add(RawEntry{.name = name, .data = content, .method = 8});
    return builder.build();
}

std::string readStream(IPkgStream& stream)
{
    std::string content;
    char buffer[16384];
    for (;;) {
        stream.read(buffer, sizeof buffer);
        std::streamsize got = stream.gcount();
        // A zero gcount ends the loop. A short read still appends what it got and loops again.
        if (got <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

std::vector<std::pair<std::string, std::string>> readAllEntries(const SPRefType<IPackage>& package)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // Iteration starts from the root, given as an empty path.
    BasePkgEntryIterator iterator(package, "");
    while (iterator.hasNext()) {
        SPRefType<IPkgEntry> entry = iterator.next();
        std::string content;
        // Only file entries have content; any other entry is recorded with an empty string.
        if (SPRefType<IPkgFile> file = entry->toFile()) {
            SPRefType<IPkgStream> stream = file->open(std::ios::in, false);
            content = readStream(*stream);
            // Each stream is closed before the next entry is fetched.
            stream->close();
        }
        entries.emplace_back(entry->getName(), std::move(content));
    }
    return entries;
}

SPRefType<IPackage> openForReading(const std::string& path)
{
    // Opens the package for reading through the factory's shared instance.
    return zip::ZipPackageFactory::getInstance()->openPackage(path, std::ios::in, nullptr, nullptr, nullptr);
}

} // namespace pkg::test
