#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/Forward.h"

namespace pkg::test {

// A fresh folder below the build's temporary area, removed with everything
// in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool pathExists(const std::string& path);

// Every file below `root` (relative path, content), sorted by path;
// folders only as the paths of the files in them.
std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& root);

// Runs a shell command; returns its exit status (or -1), with standard
// output (and standard error when asked) collected into `output`.
int runCommand(const std::string& command, std::string* output = nullptr, bool withStandardError = true);
// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

std::string deflateRaw(const std::string& data, int level = 6);
std::uint32_t crc32Of(const std::string& data);

void put16(std::string& bytes, std::size_t offset, std::uint16_t value);
void put32(std::string& bytes, std::size_t offset, std::uint32_t value);
void put64(std::string& bytes, std::size_t offset, std::uint64_t value);
std::uint16_t get16(const std::string& bytes, std::size_t offset);
std::uint32_t get32(const std::string& bytes, std::size_t offset);

// One entry for ArchiveBuilder. Unset overrides take the true values, so a
// test states only the lie it wants.
struct RawEntry {
    std::string name{};
    std::string data{};             // uncompressed content
    std::uint16_t method = 0;     // 0 stored, 8 deflated (other values stored as is)
    std::uint16_t flags = 0;
    std::string centralExtra{};
    std::string localExtra{};
    std::string comment{};
    std::uint16_t versionMadeBy = (3 << 8) | 30;  // Unix
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t dosTime = 0x6000;  // 12:00:00
    std::uint16_t dosDate = 0x5A21;  // 2025-01-01
    std::optional<std::uint32_t> crc{};
    std::optional<std::uint32_t> compressedSize{};
    std::optional<std::uint32_t> uncompressedSize{};
    std::optional<std::string> payload{};  // the bytes stored instead of the compressed data
    std::optional<std::string> localName{};
    bool dataDescriptor = false;  // sizes and CRC after the data; zeros in the local header
};

// Writes ZIP bytes record by record, independent of the library's writer,
// so that tests can state well-formed and hostile archives exactly.
class ArchiveBuilder {
public:
    ArchiveBuilder& add(RawEntry entry);
    ArchiveBuilder& comment(std::string text);
    ArchiveBuilder& overrideEntryCount(std::uint16_t count);
    std::string build();

    // Where the records went in the last build().
    std::vector<std::size_t> localOffsets;
    std::vector<std::size_t> centralOffsets;
    std::size_t directoryOffset = 0;
    std::size_t endOffset = 0;

private:
    std::vector<RawEntry> m_entries;
    std::string m_comment;
    std::optional<std::uint16_t> m_entryCount;
};

// A package of simple text entries, conforming (stored "mimetype" first).
std::string conformingArchive(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& mimeType = "application/x-test");

// Reads a stream to its end (library errors come out as exceptions).
std::string readStream(IPkgStream& stream);
// Everything a package holds: name -> content ("/" ending names map to "").
std::vector<std::pair<std::string, std::string>> readAllEntries(const SPRefType<IPackage>& package);
// The package opened for reading from a path.
SPRefType<IPackage> openForReading(const std::string& path);

} // namespace pkg::test
