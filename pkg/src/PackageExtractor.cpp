/*
 * Extracts every entry of a package into a folder after first checking the whole archive. check
 * walks all entries and builds a plan, refusing names that could leave the folder or collide,
 * symbolic links, and sizes or compression ratios beyond the limits; extractTo runs it first when
 * it has not yet succeeded. Extraction then follows the plan, either on one thread or with a
 * worker pool in which the calling thread makes folders and files in plan order while the workers
 * copy data. After a failure in the pool, files and folders of later entries are removed, so the
 * result matches a one-thread run that stopped at the failing entry.
 */
#include "pkg/PackageExtractor.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "pkg/BasePkgEntryIterator.h"
#include "pkg/BasePkgHexStrings.h"
#include "pkg/ExtractException.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/DOSTime.h"
#include "extract/EntryCopy.h"
#include "extract/ParallelUnpacker.h"
#include "TargetFolder.h"

namespace pkg {

namespace {

// One path step may hold up to 255 bytes, and a whole entry name up to 4000.
constexpr std::size_t kMaxStepLength = 255;
constexpr std::size_t kMaxNameLength = 4000;
constexpr std::size_t kCopyBuffer = 256 * 1024;
// 4 MiB of copied data between progress reports within one entry.
constexpr std::uint64_t kProgressStep = 4u << 20;
constexpr std::size_t kOpenEntriesPerWorker = 8;

// Control bytes appear as \xNN escapes so that entry names cannot break up messages; e.g. a tab
// becomes \x09.
std::string showable(const std::string& name)
{
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kDigits[c >> 4];
            shown += kDigits[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Rebuilds the cleaned path from its steps, so "a//./b" is shown as "a/b".
std::string joined(const std::vector<std::string>& steps)
{
    std::string path;
    for (const std::string& step : steps) {
        if (!path.empty())
            path += '/';
        path += step;
    }
    return path;
}

// Both DOS properties must exist and each must decode as four hex digits; otherwise the caller
// sets no timestamp.
bool readDOSTime(IPkgEntry& entry, zip::DOSTime& when)
{
    std::string date;
    std::string time;
    return entry.getProperty(kPropDOSDate, date) && entry.getProperty(kPropDOSTime, time) &&
           BasePkgHexStrings::toUInt16LowFirst(date, when.date) && BasePkgHexStrings::toUInt16LowFirst(time, when.time);
}

} // namespace

// A null package is refused here, so later methods use m_package without checking it.
PackageExtractor::PackageExtractor(SPRefType<IPackage> package, ExtractLimits limits)
    : m_package(std::move(package)), m_limits(limits)
{
    if (!m_package)
        throwPackageError(kPkgErrBadArgument, "no package");
}

bool PackageExtractor::splitEntryName(const std::string& name, std::vector<std::string>& steps, ExtractError& reason)
{
    steps.clear();
    if (name.empty()) {
        reason = ExtractError::EmptyName;
        return false;
    }
    if (name.size() > kMaxNameLength) {
        reason = ExtractError::NameTooLong;
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            reason = ExtractError::UnsafeCharacter;
            return false;
        }
    }
    // A leading '/' or a drive prefix such as "C:" counts as absolute.
    if (name.front() == '/' || (name.size() >= 2 && name[1] == ':' &&
                                ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))) {
        reason = ExtractError::AbsolutePath;
        return false;
    }
    std::size_t position = 0;
    // The <= lets a name that ends in '/' yield a last, empty step, which is dropped; e.g.
    // "a/./b/" gives the steps a and b.
    while (position <= name.size()) {
        std::size_t slash = name.find('/', position);
        std::string step = name.substr(position, slash == std::string::npos ? std::string::npos : slash - position);
        // A ".." step is refused wherever it appears, even where it would stay inside the target
        // folder.
        if (step == "..") {
            reason = ExtractError::ParentStep;
            return false;
        }
        if (step.size() > kMaxStepLength) {
            reason = ExtractError::NameTooLong;
            return false;
        }
        if (!step.empty() && step != ".")
            steps.push_back(std::move(step));
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    // Names made only of empty and "." steps, such as "./", leave nothing to create.
    if (steps.empty()) {
        reason = ExtractError::EmptyName;
        return false;
    }
    return true;
}

void PackageExtractor::check()
{
    m_plan.clear();
    m_totalBytes = 0;
    m_checked = false;
    // Kind of every path used so far: true for folders.
    std::unordered_map<std::string, bool> kinds;
    BasePkgEntryIterator iterator(m_package, std::string());
    while (iterator.hasNext()) {
        SPRefType<IPkgEntry> entry = iterator.next();
        // The count is tested before the entry is added, so exactly maxEntries entries pass and
        // the next one throws.
        if (m_plan.size() >= m_limits.maxEntries)
            throw ExtractException(ExtractError::TooManyEntries, std::string(),
                                   "more than " + std::to_string(m_limits.maxEntries));
        Planned planned;
        planned.name = entry->getName();
        const std::string shown = showable(planned.name);
        ExtractError reason{};
        if (!splitEntryName(planned.name, planned.steps, reason))
            throw ExtractException(reason, shown);
        // Any entry that is not a plain file is planned as a folder.
        planned.isDirectory = entry->getEntryType() != kPkgEntryFile;
        if (entry->isSymbolicLink())
            throw ExtractException(ExtractError::SymbolicLink, shown);

        // Every parent must be a folder; the entry itself must be new.
        std::string path;
        for (std::size_t i = 0; i < planned.steps.size(); ++i) {
            if (!path.empty())
                path += '/';
            path += planned.steps[i];
            const bool last = i + 1 == planned.steps.size();
            const bool wantFolder = !last || planned.isDirectory;
            // The first use of a path records its kind. A later use must agree, and a second file
            // at the same path is a duplicate, while a repeated folder is allowed. E.g. a file "a"
            // followed by "a/b" fails with PathConflict at "a".
            auto [found, inserted] = kinds.emplace(path, wantFolder);
            if (inserted)
                continue;
            if (found->second != wantFolder)
                throw ExtractException(ExtractError::PathConflict, shown, path);
            if (last && !planned.isDirectory)
                throw ExtractException(ExtractError::DuplicateName, shown);
        }

        if (!planned.isDirectory) {
            SPRefType<IPkgFile> file = entry->toFile();
            const auto size = static_cast<std::uint64_t>(file->getSize64());
            const auto compressed = static_cast<std::uint64_t>(file->getCompressedSize());
            if (size > m_limits.maxEntrySize)
                throw ExtractException(ExtractError::EntryTooLarge, shown,
                                       std::to_string(size) + " bytes, limit " + std::to_string(m_limits.maxEntrySize));
            // Ratios are checked only above ratioFloor, so small files may compress as well as
            // they like. Integer division rounds down; e.g. with maxRatio 100, 1000000 bytes from
            // 5000 is 200 to 1 and refused, and a compressed size of zero is always refused above
            // the floor.
            if (size > m_limits.ratioFloor && (compressed == 0 || size / compressed > m_limits.maxRatio))
                throw ExtractException(ExtractError::RatioTooHigh, shown,
                                       std::to_string(size) + " bytes from " + std::to_string(compressed) +
                                           ", limit " + std::to_string(m_limits.maxRatio) + " to 1");
            // Only file sizes add to the total, and this refusal names the archive, not the entry.
            m_totalBytes += size;
            if (m_totalBytes > m_limits.maxTotalSize)
                throw ExtractException(ExtractError::TotalTooLarge, std::string(),
                                       "more than " + std::to_string(m_limits.maxTotalSize) + " bytes");
            planned.size = size;
        }
        m_plan.push_back(std::move(planned));
    }
    // Set only after every entry has passed, so a check that throws leaves the plan unusable and
    // extractTo checks again.
    m_checked = true;
}

std::uint64_t PackageExtractor::extractTo(const std::string& folder)
{
    if (!m_checked)
        check();
    platform::TargetFolder target(folder);
    std::size_t files = 0;
    for (const Planned& planned : m_plan)
        files += planned.isDirectory ? 0 : 1;
    // Zero workers means one per hardware thread, at least one. The count is then capped by the
    // number of files, and with one file or none the in-order path is used.
    unsigned workers = m_workers ? m_workers : std::max(1u, std::thread::hardware_concurrency());
    if (workers > files)
        workers = static_cast<unsigned>(files);
    if (workers <= 1)
        return extractInOrder(target);
    return extractInParallel(target, workers);
}

std::uint64_t PackageExtractor::extractInOrder(platform::TargetFolder& target)
{
    m_stats = ExtractStats{1, 1, 0};
    ExtractProgress progress;
    progress.entryCount = m_plan.size();
    progress.bytesTotal = m_totalBytes;
    // One 256 KiB buffer is reused for every entry.
    std::vector<char> buffer(kCopyBuffer);

    for (const Planned& planned : m_plan) {
        progress.currentEntry = joined(planned.steps);
        if (m_progress)
            m_progress(progress);
        if (planned.isDirectory) {
            target.makeFolders(planned.steps);
            ++progress.entriesDone;
            continue;
        }
        SPRefType<IPkgFile> file = m_package->getFile(planned.name, false);
        const unsigned recorded = file->getUnixMode();
        // Only the execute bits of the recorded mode are used: any of them gives 0755, none gives
        // 0644, so no other recorded bits are applied.
        const unsigned mode = (recorded & 0111) ? 0755 : 0644;
        platform::TargetFolder::OutputFile output = target.createFile(planned.steps, mode);
        m_stats.peakOpenEntries = 1;
        try {
            SPRefType<IPkgStream> stream = file->open(std::ios::in, false);
            std::uint64_t sinceReport = 0;
            // Besides the report before each entry, progress is reported after each further 4 MiB
            // copied.
            extract::copyEntryData(*stream, output, planned.name, planned.size, buffer, [&](std::size_t got) {
                progress.bytesDone += got;
                sinceReport += got;
                if (m_progress && sinceReport >= kProgressStep) {
                    sinceReport = 0;
                    m_progress(progress);
                }
            });
            zip::DOSTime when;
            if (readDOSTime(*file, when))
                output.setModificationTime(when.toTime());
            output.close();
        } catch (...) {
            // The partial output is discarded before the error is passed on.
            output.discard();
            throw;
        }
        ++progress.entriesDone;
    }
    progress.currentEntry.clear();
    if (m_progress)
        m_progress(progress);
    // Returns the number of entries handled, folders included.
    return progress.entriesDone;
}

std::uint64_t PackageExtractor::extractInParallel(platform::TargetFolder& target, unsigned workers)
{
    // Enough open entries that workers rarely wait for the calling thread to
    // make the next file, few enough that memory does not grow with the
    // archive: each holds a descriptor and a stream with an inflater (32 KiB
    // window) and a compressed-input buffer of at most 64 KiB.
    const std::size_t openLimit = kOpenEntriesPerWorker * static_cast<std::size_t>(workers);
    m_stats = ExtractStats{workers, openLimit, 0};
    ExtractProgress progress;
    progress.entryCount = m_plan.size();
    progress.bytesTotal = m_totalBytes;
    // A progress step of zero is passed when there is no callback.
    extract::ParallelUnpacker unpacker(workers, openLimit, m_plan.size(), m_progress ? kProgressStep : 0);
    extract::ParallelUnpacker::ProgressHook report;
    if (m_progress) {
        // The counts are read from the unpacker, so a report shows work the workers have finished,
        // not just entries handed out.
        report = [&] {
            progress.entriesDone = unpacker.entriesDone();
            progress.bytesDone = unpacker.bytesDone();
            m_progress(progress);
        };
    }
    // Folders made, and for which entry, so that a failure can take back
    // those a one-thread extraction would not have reached.
    std::vector<std::string> madeFolders;
    std::vector<std::size_t> madeFor;
    target.recordMadeFolders(&madeFolders);
    // Tags every folder made since the last call with this entry's index, so rollback knows which
    // entry each folder belongs to.
    auto noteMadeFolders = [&](std::size_t index) { madeFor.resize(madeFolders.size(), index); };

    // The calling thread makes folders and files in directory order and opens
    // each entry's stream; the workers copy the data.
    std::size_t reached = 0;
    // No more entries are handed out once any failure has been recorded.
    for (std::size_t index = 0; index < m_plan.size() && !unpacker.failure(); ++index) {
        const Planned& planned = m_plan[index];
        // reached marks how far the calling thread got, which bounds the later files that rollback
        // must check.
        reached = index + 1;
        bool reserved = false;
        try {
            progress.currentEntry = joined(planned.steps);
            if (report)
                report();
            if (planned.isDirectory) {
                target.makeFolders(planned.steps);
                noteMadeFolders(index);
                // Folders count as finished without a job, so the unpacker's entry count stays in
                // step with the plan.
                unpacker.finishedWithoutJob();
                continue;
            }
            SPRefType<IPkgFile> file = m_package->getFile(planned.name, false);
            const unsigned recorded = file->getUnixMode();
            const unsigned mode = (recorded & 0111) ? 0755 : 0644;
            std::optional<std::time_t> modified;
            zip::DOSTime when;
            if (readDOSTime(*file, when))
                modified = when.toTime();
            // A false result ends the loop before this entry's file is created.
            if (!unpacker.reserve(report))
                break;
            reserved = true;
            std::optional<platform::TargetFolder::OutputFile> output = target.createNewFile(planned.steps, mode);
            noteMadeFolders(index);
            if (!output) {
                // Something has the name already: it may be replaced only
                // once every earlier entry is known to succeed.
                if (!unpacker.drain(report)) {
                    // The reserved slot is given back because no job will be submitted for it.
                    unpacker.release();
                    break;
                }
                output.emplace(target.createFile(planned.steps, mode));
            }
            SPRefType<IPkgStream> stream;
            try {
                stream = file->open(std::ios::in, false);
            } catch (...) {
                output->discard();
                throw;
            }
            // Cleared before submit so that the catch below does not release a slot the submitted
            // job now holds.
            reserved = false;
            unpacker.submit({index, planned.name, planned.size, std::move(stream), std::move(output), modified});
        } catch (...) {
            // Folders this entry made are tagged with its index before the failure is recorded.
            noteMadeFolders(index);
            if (reserved)
                unpacker.release();
            unpacker.fail(index, std::current_exception());
        }
    }
    try {
        // drain may still throw from the progress callback after the last entry was submitted.
        unpacker.drain(report);
    } catch (...) {
        // The progress callback failed after the last entry was handed out.
        unpacker.fail(m_plan.size(), std::current_exception());
        // The second drain passes no callback, so a failing callback cannot throw again.
        unpacker.drain(nullptr);
    }
    // The folder list is local, so recording must stop before it goes out of scope.
    target.recordMadeFolders(nullptr);
    m_stats.peakOpenEntries = unpacker.peakOpen();

    if (std::optional<extract::ParallelUnpacker::Failure> failure = unpacker.failure()) {
        // Leave what a one-thread extraction leaves: nothing of later entries.
        for (std::size_t index = failure->index + 1; index < reached; ++index) {
            // Only files that a worker actually wrote are removed; entries past reached were never
            // started.
            if (!m_plan[index].isDirectory && unpacker.written(index))
                target.removeFile(m_plan[index].steps);
        }
        // Folders are removed newest first so children go before their parents; folders tagged
        // with the failing entry or an earlier one stay.
        for (std::size_t i = madeFolders.size(); i-- > 0;) {
            if (madeFor[i] > failure->index)
                target.removeFolder(madeFolders[i]);
        }
        // The recorded failure's own exception is rethrown after the rollback.
        std::rethrow_exception(failure->error);
    }
    progress.entriesDone = unpacker.entriesDone();
    progress.bytesDone = unpacker.bytesDone();
    progress.currentEntry.clear();
    if (m_progress)
        m_progress(progress);
    return progress.entriesDone;
}

} // namespace pkg
