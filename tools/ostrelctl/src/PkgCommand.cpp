/*
 * Implements "pkg" and its list, extract, create and test subcommands over ZIP packages through
 * the pkg library. runPkg matches the first argument against kSubcommands, removes it and calls
 * that runner. Each runner calls ParseOrHelp, checks its positional count, then works inside a try
 * block, where fail and exitCodeFor turn a PkgException into a message and an exit code. Progress
 * lines are written to the error stream and finished before further output on both success and
 * failure. pkgCommand registers the whole group as one Command.
 */
#include "PkgCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include <sys/stat.h>

#include "ExitCodes.h"
#include "Options.h"
#include "Progress.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/BasePkgHexStrings.h"
#include "pkg/ExtractException.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PackageExtractor.h"
#include "pkg/PkgPropertyMgr.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/DOSTime.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace ostrelctl {

namespace {

using pkg::SPRefType;

// This is the chunk size create uses to copy files and test uses to read entries; one buffer is
// allocated per run.
constexpr std::size_t kCopyBuffer = 256 * 1024;

const OptionSpec kHelp{"help", 'h', nullptr, "show this help"};
const OptionSpec kQuiet{"quiet", 'q', nullptr, "print only errors"};
const OptionSpec kShowProgress{"progress", 0, nullptr, "show progress even when standard error is not a terminal"};

int exitCodeFor(const pkg::PkgException& error)
{
    // Extraction refusals are checked first, so they map to kExitRefused whatever error code they
    // carry.
    if (dynamic_cast<const pkg::ExtractException*>(&error))
        return kExitRefused;
    // Codes about opening, writing, seeking, flushing and temporary files map to kExitFileSystem.
    // Every other code, kPkgErrReadingFile included, maps to kExitBadPackage.
    switch (error.getErrorCode()) {
    case pkg::kPkgErrWritingFile:
    case pkg::kPkgErrClosingPackage:
    case pkg::kPkgErrOpeningFile:
    case pkg::kPkgErrOpeningTempFile:
    case pkg::kPkgErrSeeking:
    case pkg::kPkgErrTelling:
    case pkg::kPkgErrFlushing:
    case pkg::kPkgErrTruncating:
    case pkg::kPkgErrCreatingTempFile:
    case pkg::kPkgErrDeletingTempFile:
        return kExitFileSystem;
    default:
        return kExitBadPackage;
    }
}

int fail(CommandContext& context, const std::string& subcommand, const pkg::PkgException& error)
{
    context.err << context.programName << " pkg " << subcommand << ": " << error.describe() << "\n";
    return exitCodeFor(error);
}

std::string usageLine(const CommandContext& context, const std::string& subcommand, const std::string& arguments)
{
    return "Usage: " + context.programName + " pkg " + subcommand + " " + arguments;
}

SPRefType<pkg::IPackage> openForReading(const std::string& path)
{
    return pkg::zip::ZipPackageFactory::getInstance()->openPackage(path, std::ios::in, nullptr, nullptr, nullptr);
}

std::string formatBytes(std::uint64_t bytes)
{
    // A count of 1 gives "1 byte", and any other count, 0 included, gives "N bytes".
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string methodName(int method)
{
    switch (method) {
    case pkg::kPkgMethodStored: return "stored";
    case pkg::kPkgMethodDeflated: return "deflated";
    // Any other method is shown by number, e.g. "method 12".
    default: return "method " + std::to_string(method);
    }
}

std::string modifiedText(pkg::IPkgEntry& entry)
{
    std::string dateText;
    std::string timeText;
    pkg::zip::DOSTime when;
    // Date and time are stored as hex strings of 16-bit values, low byte first. If either is
    // missing or unparsable, 16 spaces, the width of "YYYY-MM-DD HH:MM", keep the columns aligned.
    if (!entry.getProperty(pkg::kPropDOSDate, dateText) || !entry.getProperty(pkg::kPropDOSTime, timeText) ||
        !pkg::BasePkgHexStrings::toUInt16LowFirst(dateText, when.date) ||
        !pkg::BasePkgHexStrings::toUInt16LowFirst(timeText, when.time))
        return std::string(16, ' ');
    char text[32];
    // The DOS fields are unpacked as follows: years since 1980 in bits 9 to 15, month in bits 5 to
    // 8, day in bits 0 to 4, hour in bits 11 to 15 and minute in bits 5 to 10. Seconds are
    // dropped, so time 0x6000 prints as 12:00.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980u + (when.date >> 9), (when.date >> 5) & 0xFu,
                  when.date & 0x1Fu, (when.time >> 11) & 0x1Fu, (when.time >> 5) & 0x3Fu);
    return text;
}

std::string padLeft(const std::string& text, std::size_t width)
{
    // Numbers are padded on the left so they are right-aligned in their column.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    return text;
}

void printProperties(std::ostream& out, pkg::IPkgEntry* entry, pkg::IPackage* package)
{
    // Properties are printed in this fixed order. Exactly one of entry and package is expected to
    // be non-null; entry is used when given.
    static const int kNames[] = {pkg::kPropDateTime, pkg::kPropMacType, pkg::kPropMacCreator, pkg::kPropMacTypeCreator};
    for (int name : kNames) {
        std::string value;
        bool found = entry ? entry->getProperty(name, value) : package->getProperty(name, value);
        if (!found)
            continue;
        // The combined type-and-creator property gets its own label, and the others use the key
        // the property manager gives them.
        const char* key = name == pkg::kPropMacTypeCreator ? "mac type and creator" : pkg::PkgPropertyMgr::keyFor(name);
        // Entry properties are indented further than package ones, so they read as belonging to
        // the row above.
        out << (entry ? "        " : "") << "  " << key << ": " << value << "\n";
    }
}

// ---------------------------------------------------------------------------

int runList(CommandContext& context)
{
    const std::vector<OptionSpec> specs = {kHelp};
    const std::string usage = usageLine(context, "list", "[options] FILE");
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Lists the entries of a package in directory order with their sizes,\n"
            "compression methods, modification times, CRC-32 and properties.",
            specs, options);
        code >= 0)
        return code;
    if (options.positional.size() != 1)
        return UsageError(context, usage, "pkg list expects one FILE");
    const std::string& path = options.positional[0];
    try {
        SPRefType<pkg::IPackage> package = openForReading(path);
        std::ostream& out = context.out;
        out << "Package:    " << path << "\n";
        out << "MIME type:  " << (package->getMIMEType().empty() ? "(none)" : package->getMIMEType()) << "\n";
        // 0 means conforming; any other value is shown through packageErrorText.
        const int conformance = package->checkConformance();
        out << "Conforming: "
            << (conformance == 0 ? std::string("yes") : "no (" + std::string(pkg::packageErrorText(conformance)) + ")")
            << "\n";
        std::string comment;
        if (package->getProperty(pkg::kPropArchiveComment, comment))
            out << "Comment:    " << comment << "\n";
        printProperties(out, nullptr, package.get());
        // The header widths follow the row format below: 10-wide sizes, an 8-wide method, the
        // 16-character time and 8 hex digits of CRC.
        out << "\n      Size  Compressed  Method    Modified          CRC-32    Name\n";

        std::uint64_t files = 0;
        std::uint64_t folders = 0;
        std::uint64_t total = 0;
        std::uint64_t compressed = 0;
        // Starting from the root name "", the iterator walks every entry in directory order.
        pkg::BasePkgEntryIterator iterator(package, "");
        while (iterator.hasNext()) {
            SPRefType<pkg::IPkgEntry> entry = iterator.next();
            // Any entry that does not convert to a file is counted and shown as a folder.
            if (SPRefType<pkg::IPkgFile> file = entry->toFile()) {
                ++files;
                const auto size = static_cast<std::uint64_t>(file->getSize64());
                const auto packed = static_cast<std::uint64_t>(file->getCompressedSize());
                total += size;
                compressed += packed;
                char crc[9];
                // The buffer holds eight hex digits plus the terminator.
                std::snprintf(crc, sizeof crc, "%08x", file->getCRC32());
                out << padLeft(std::to_string(size), 10) << "  " << padLeft(std::to_string(packed), 10) << "  "
                    << padRight(methodName(file->getCompressionMethod()), 8) << "  " << modifiedText(*entry) << "  "
                    << crc << "  " << entry->getName() << (entry->isSymbolicLink() ? "  (symbolic link)" : "") << "\n";
            } else {
                ++folders;
                out << padLeft("", 10) << "  " << padLeft("", 10) << "  " << padRight("folder", 8) << "  "
                    << modifiedText(*entry) << "  " << padRight("", 8) << "  " << entry->getName() << "\n";
            }
            printProperties(out, entry.get(), nullptr);
        }
        out << "\n"
            << files + folders << " entries: " << files << " files, " << folders << " folders, " << formatBytes(total)
            << " (" << compressed << " compressed)\n";
        return kExitOk;
    } catch (const pkg::PkgException& failure) {
        return fail(context, "list", failure);
    }
}

// ---------------------------------------------------------------------------

int runExtract(CommandContext& context)
{
    const std::vector<OptionSpec> specs = {
        {"max-entry-size", 0, "SIZE", "refuse entries larger than SIZE (default 2G; K, M, G suffixes)"},
        {"max-total-size", 0, "SIZE", "refuse archives expanding to more than SIZE (default 8G)"},
        {"max-ratio", 0, "N", "refuse entries over 1M compressed more than N to 1 (default 250)"},
        {"max-entries", 0, "N", "refuse archives of more than N entries (default 1000000)"},
        kQuiet,
        kShowProgress,
        kHelp,
    };
    const std::string usage = usageLine(context, "extract", "[options] FILE [FOLDER]");
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Unpacks a package into FOLDER (default: the current folder), made when missing.\n"
            "The whole archive is checked first: entries whose names leave the folder\n"
            "(\"..\", absolute paths, backslashes), symbolic links, repeated names and\n"
            "archives beyond the limits are refused before anything is written. Links\n"
            "already in FOLDER are never followed. Every entry's CRC-32 is checked.",
            specs, options);
        code >= 0)
        return code;
    if (options.positional.empty() || options.positional.size() > 2)
        return UsageError(context, usage, "pkg extract expects FILE and at most one FOLDER");
    // The limits keep the ExtractLimits defaults unless an option overrides them.
    pkg::ExtractLimits limits;
    struct SizeOption {
        const char* name;
        std::uint64_t* target;
    };
    // All four go through parseSize, so suffixes work for ratio and count too: "--max-entries 1K"
    // means 1024.
    for (SizeOption option : {SizeOption{"max-entry-size", &limits.maxEntrySize},
                              SizeOption{"max-total-size", &limits.maxTotalSize},
                              SizeOption{"max-ratio", &limits.maxRatio},
                              SizeOption{"max-entries", &limits.maxEntries}}) {
        if (options.has(option.name) && !parseSize(options.value(option.name), *option.target))
            return UsageError(context, usage, "bad value for --" + std::string(option.name));
    }
    const std::string& path = options.positional[0];
    const std::string folder = options.positional.size() == 2 ? options.positional[1] : std::string(".");
    const bool quiet = options.has("quiet");
    // Progress is shown unless --quiet is given, and then only when --progress asks for it or
    // standard error is a terminal.
    Progress progress(context.err, !quiet && (options.has("progress") || Progress::standardErrorIsTerminal()));
    try {
        pkg::PackageExtractor extractor(openForReading(path), limits);
        std::uint64_t bytes = 0;
        // The callback keeps the latest bytesDone for the summary. The percentage falls back to
        // 100 when the total is 0, which avoids dividing by zero: 50 of 200 bytes gives 25%.
        extractor.setProgressCallback([&progress, &bytes](const pkg::ExtractProgress& state) {
            bytes = state.bytesDone;
            std::uint64_t percent = state.bytesTotal ? state.bytesDone * 100 / state.bytesTotal : 100;
            progress.update("Extracting " + std::to_string(state.entriesDone) + "/" + std::to_string(state.entryCount) +
                            " (" + std::to_string(percent) + "%) " + state.currentEntry);
        });
        // The extractor does both the checks and the writing, and returns the entry count shown in
        // the summary.
        const std::uint64_t entries = extractor.extractTo(folder);
        progress.finish();
        if (!quiet)
            context.out << "Extracted " << entries << " entries (" << formatBytes(bytes) << ") into " << folder << "\n";
        return kExitOk;
    } catch (const pkg::PkgException& failure) {
        // Progress is finished on the failure path too, before the error message is printed.
        progress.finish();
        return fail(context, "extract", failure);
    }
}

// ---------------------------------------------------------------------------

struct SourceItem {
    // A trailing "/" marks a folder; this string is both the entry name and the sort key.
    std::string relative;  // "/"-separated; folders end with "/"
    std::filesystem::path path;
    // The size is taken while gathering and compared with the bytes actually copied.
    std::uint64_t size = 0;
};

pkg::zip::DOSTime modificationTime(const std::filesystem::path& path)
{
    struct stat info {};
    // If stat fails, the entry gets pkg::zip::getDOSTime() instead of the file's own time.
    if (::stat(path.c_str(), &info) != 0)
        return pkg::zip::getDOSTime();
    return pkg::zip::DOSTime::fromTime(info.st_mtime);
}

void setTime(pkg::IPkgEntry& entry, const std::filesystem::path& path)
{
    pkg::zip::DOSTime when = modificationTime(path);
    entry.setProperty(pkg::kPropDOSDate, pkg::BasePkgHexStrings::fromUInt16LowFirst(when.date));
    entry.setProperty(pkg::kPropDOSTime, pkg::BasePkgHexStrings::fromUInt16LowFirst(when.time));
}

int runCreate(CommandContext& context)
{
    const std::vector<OptionSpec> specs = {
        {"mimetype", 'm', "TYPE", "the package's MIME type (default: the first word of FOLDER/mimetype)"},
        {"store", 0, nullptr, "store entries without compressing them"},
        {"comment", 0, "TEXT", "the archive comment"},
        {"force", 'f', nullptr, "replace FILE when it exists"},
        kQuiet,
        kShowProgress,
        kHelp,
    };
    const std::string usage = usageLine(context, "create", "[options] FILE FOLDER");
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Makes a conforming package of everything below FOLDER: the stored \"mimetype\"\n"
            "entry first, then every folder and file in path order, with their\n"
            "modification times. Symbolic links and special files are skipped.",
            specs, options);
        code >= 0)
        return code;
    if (options.positional.size() != 2)
        return UsageError(context, usage, "pkg create expects FILE and FOLDER");
    const std::string& path = options.positional[0];
    const std::filesystem::path root = options.positional[1];
    const bool quiet = options.has("quiet");
    std::error_code code;
    // The error_code overload is used, so an unreadable path is reported here instead of throwing.
    if (!std::filesystem::is_directory(root, code)) {
        context.err << context.programName << " pkg create: " << root.string() << " is not a folder\n";
        return kExitFileSystem;
    }

    std::string mimeType = options.value("mimetype");
    if (mimeType.empty()) {
        // Only the first whitespace-separated word of the file is used, so a trailing newline or a
        // comment after the type is ignored.
        std::ifstream typeFile(root / "mimetype");
        typeFile >> mimeType;
    }
    if (mimeType.empty())
        return UsageError(context, usage, "no MIME type: give --mimetype or put a \"mimetype\" file into the folder");

    // Gather and sort what goes in, without following links.
    std::vector<SourceItem> items;
    // The output path is made canonical so that a package written inside FOLDER is recognised
    // below and not added to itself.
    const std::filesystem::path output = std::filesystem::weakly_canonical(path, code);
    // The loop stops at the first iteration error; that error is reported after the loop.
    for (auto it = std::filesystem::recursive_directory_iterator(root, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        const std::filesystem::path& item = it->path();
        std::string relative = item.lexically_relative(root).generic_string();
        // Links are tested before the folder and file checks, so a link to a folder is neither
        // added nor descended into.
        if (it->is_symlink(code)) {
            if (!quiet)
                context.err << "skipping symbolic link " << relative << "\n";
            continue;
        }
        if (it->is_directory(code)) {
            items.push_back({relative + "/", item, 0});
        } else if (it->is_regular_file(code)) {
            // Only the top-level "mimetype" file is skipped, since the conforming package already
            // gets its stored mimetype entry from the factory.
            if (relative == "mimetype" || std::filesystem::weakly_canonical(item, code) == output)
                continue;
            items.push_back({relative, item, static_cast<std::uint64_t>(it->file_size(code))});
        } else if (!quiet) {
            context.err << "skipping special file " << relative << "\n";
        }
    }
    if (code) {
        context.err << context.programName << " pkg create: reading " << root.string() << ": " << code.message() << "\n";
        return kExitFileSystem;
    }
    // A plain string sort puts each folder "a/" before its contents "a/b". Because '-' sorts
    // before '/', "a-b" comes before "a/".
    std::sort(items.begin(), items.end(), [](const SourceItem& a, const SourceItem& b) { return a.relative < b.relative; });

    Progress progress(context.err, !quiet && (options.has("progress") || Progress::standardErrorIsTerminal()));
    // created is set only once the factory has made FILE. A failure before that, such as an
    // existing FILE without --force, leaves that file where it is.
    bool created = false;
    try {
        SPRefType<pkg::IPackage> package = pkg::zip::ZipPackageFactory::getInstance()->createConformingPackage(
            path, mimeType, options.has("force"), nullptr, nullptr, nullptr);
        created = true;
        package->setDefaultCompressionMethod(options.has("store") ? pkg::kPkgMethodStored : pkg::kPkgMethodDeflated);
        package->beginUpdate();
        if (options.has("comment"))
            package->setProperty(pkg::kPropArchiveComment, options.value("comment"));
        std::vector<char> buffer(kCopyBuffer);
        std::uint64_t total = 0;
        std::size_t done = 0;
        for (const SourceItem& item : items) {
            progress.update("Adding " + std::to_string(++done) + "/" + std::to_string(items.size()) + " " + item.relative);
            // Folders are added only as entries carrying their modification time, with no data.
            if (item.relative.back() == '/') {
                setTime(*package->getDirectory(item.relative, true), item.path);
                continue;
            }
            std::ifstream in(item.path, std::ios::binary);
            if (!in)
                throw pkg::PkgIOException(pkg::kPkgErrOpeningFile, item.path.string());
            SPRefType<pkg::IPkgFile> file = package->getFile(item.relative, true);
            setTime(*file, item.path);
            struct stat info {};
            // Only the permission bits are recorded; if stat fails, the mode is left as the
            // library sets it.
            if (::stat(item.path.c_str(), &info) == 0)
                file->setUnixMode(info.st_mode & 0777);
            file->setExpectedSize(static_cast<long long>(item.size));
            SPRefType<pkg::IPkgStream> stream = file->open(std::ios::out, false);
            std::uint64_t copied = 0;
            // The last partial chunk is still written, because its length comes from gcount after
            // the read hits end of file.
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const std::streamsize got = in.gcount();
                if (got <= 0)
                    break;
                stream->write(buffer.data(), got);
                copied += static_cast<std::uint64_t>(got);
            }
            if (in.bad())
                throw pkg::PkgIOException(pkg::kPkgErrReadingFile, item.path.string());
            // A count different from the size seen while gathering means the file changed in
            // between; this is raised as a read error, so fail maps it to kExitBadPackage.
            if (copied != item.size)
                throw pkg::PkgIOException(pkg::kPkgErrReadingFile, item.path.string() + " changed while it was read");
            stream->close();
            total += copied;
        }
        package->endUpdate();
        package->close();
        progress.finish();
        if (!quiet) {
            std::error_code ignored;
            // items.size() + 1 counts the mimetype entry as well.
            context.out << "Created " << path << ": " << items.size() + 1 << " entries, " << formatBytes(total) << " ("
                        << std::filesystem::file_size(path, ignored) << " in the package)\n";
        }
        return kExitOk;
    } catch (const pkg::PkgException& failure) {
        progress.finish();
        // Only a package this run created is deleted, so a failed run leaves no partial FILE.
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return fail(context, "create", failure);
    }
}

// ---------------------------------------------------------------------------

int runTest(CommandContext& context)
{
    const std::vector<OptionSpec> specs = {kQuiet, kShowProgress, kHelp};
    const std::string usage = usageLine(context, "test", "[options] FILE");
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Reads every entry of a package and checks its data against the size and\n"
            "CRC-32 its directory records. Every entry is tested; each failure is named.",
            specs, options);
        code >= 0)
        return code;
    if (options.positional.size() != 1)
        return UsageError(context, usage, "pkg test expects one FILE");
    const std::string& path = options.positional[0];
    const bool quiet = options.has("quiet");
    Progress progress(context.err, !quiet && (options.has("progress") || Progress::standardErrorIsTerminal()));
    try {
        SPRefType<pkg::IPackage> package = openForReading(path);
        // Non-conformance is only a note; the entries are still tested.
        if (package->checkConformance() != 0 && !quiet)
            context.out << "note: " << path << " is not conforming: " << pkg::packageErrorText(package->checkConformance())
                        << "\n";
        std::vector<char> buffer(kCopyBuffer);
        std::uint64_t entries = 0;
        std::uint64_t failures = 0;
        pkg::BasePkgEntryIterator iterator(package, "");
        while (iterator.hasNext()) {
            SPRefType<pkg::IPkgEntry> entry = iterator.next();
            ++entries;
            SPRefType<pkg::IPkgFile> file = entry->toFile();
            // Folders count toward the entry total, but there is no data to read in them.
            if (!file)
                continue;
            progress.update("Testing " + std::to_string(entries) + " " + entry->getName());
            try {
                SPRefType<pkg::IPkgStream> stream = file->open(std::ios::in, false);
                std::uint64_t read = 0;
                for (;;) {
                    // The stream is read until a read yields no bytes, and the total is then
                    // compared with the size the directory records.
                    stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                    if (stream->gcount() <= 0)
                        break;
                    read += static_cast<std::uint64_t>(stream->gcount());
                }
                if (read != static_cast<std::uint64_t>(file->getSize64()))
                    throw pkg::PkgException(pkg::kPkgErrReadingFile, "ends after " + std::to_string(read) + " bytes");
            } catch (const pkg::PkgException& failure) {
                progress.finish();
                ++failures;
                context.out << "FAILED  " << entry->getName() << ": " << failure.describe() << "\n";
            }
        }
        progress.finish();
        if (failures > 0) {
            context.out << failures << " of " << entries << " entries failed in " << path << "\n";
            // Any failed entry makes the exit code kExitBadPackage.
            return kExitBadPackage;
        }
        if (!quiet)
            context.out << "No errors detected in " << path << " (" << entries << " entries)\n";
        return kExitOk;
    } catch (const pkg::PkgException& failure) {
        progress.finish();
        return fail(context, "test", failure);
    }
}

// ---------------------------------------------------------------------------

struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(CommandContext&);
};

// The table order is also the order printPkgHelp lists the subcommands.
const Subcommand kSubcommands[] = {
    {"list", "list the entries of a package", runList},
    {"extract", "unpack a package into a folder, refusing unsafe content", runExtract},
    {"create", "make a conforming package from a folder", runCreate},
    {"test", "check every entry's data and CRC-32", runTest},
};

void printPkgHelp(std::ostream& out, const std::string& program)
{
    out << "Usage: " << program << " pkg <subcommand> [options] FILE ...\n\n"
        << "Packages are ZIP archives whose first entry is a stored \"mimetype\".\n\nSubcommands:\n";
    for (const Subcommand& subcommand : kSubcommands) {
        std::string name = subcommand.name;
        // Names are padded to 10 columns so the summaries line up.
        name.resize(10, ' ');
        out << "  " << name << subcommand.summary << "\n";
    }
    out << "\nEach subcommand takes --help. Exit codes are listed by " << program << " --help.\n";
}

int runPkg(CommandContext& context)
{
    // Without a subcommand, help goes to the error stream and the exit code is the usage one.
    if (context.arguments.empty()) {
        printPkgHelp(context.err, context.programName);
        return kExitUsage;
    }
    const std::string first = context.arguments.front();
    if (first == "--help" || first == "-h") {
        printPkgHelp(context.out, context.programName);
        return kExitOk;
    }
    for (const Subcommand& subcommand : kSubcommands) {
        if (first == subcommand.name) {
            // The subcommand name is removed so the runner's option parsing sees only its own
            // arguments.
            context.arguments.erase(context.arguments.begin());
            return subcommand.run(context);
        }
    }
    context.err << context.programName << " pkg: unknown subcommand \"" << first << "\" (see " << context.programName
                << " pkg --help)\n";
    return kExitUsage;
}

} // namespace

Command pkgCommand()
{
    return Command{"pkg", "list, extract, create and test packages", runPkg};
}

} // namespace ostrelctl
