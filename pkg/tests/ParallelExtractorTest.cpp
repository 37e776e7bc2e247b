// Extraction on several threads against extraction on the calling thread
// alone: the same files, modes and times, the same exception for a damaged
// archive, the same leftovers, and never more entries open than the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "pkg/ExtractException.h"
#include "pkg/IPackage.h"
#include "pkg/PackageException.h"
#include "pkg/PackageExtractor.h"

namespace pkg {
namespace {

using test::ArchiveBuilder;
using test::RawEntry;

// What a tree holds: for each path, its kind, bytes (or link target),
// permission bits and modification time.
struct Node {
    // One letter: 'd' for a folder, 'l' for a symbolic link, 'f' for anything else, and '?' only
    // until snapshot classifies the entry.
    char kind;
    std::string bytes;
    unsigned mode;
    std::time_t modified;

    // The defaulted comparison covers all four fields, so two trees differ on a path if its kind,
    // content, mode or time differs.
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

// Records every path under root as lstat sees it, so links are kept as links and never followed
// into. Keys are relative to root, so trees extracted into different folders compare equal. A root
// that does not exist gives an empty tree.
Tree snapshot(const std::string& root)
{
    Tree tree;
    if (!test::pathExists(root))
        return tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        // Uses EXPECT rather than ASSERT, so the walk keeps going and a failed lstat shows up as a
        // test failure.
        EXPECT_EQ(::lstat(item.path().c_str(), &info), 0);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file
        // type. The time starts at 0 and is set only for regular files, so folders and links
        // compare by kind, mode and target alone.
        Node node{'?', {}, static_cast<unsigned>(info.st_mode & 07777), 0};
        if (S_ISDIR(info.st_mode)) {
            node.kind = 'd';  // its time changes as entries arrive
        } else if (S_ISLNK(info.st_mode)) {
            node.kind = 'l';
            node.bytes = std::filesystem::read_symlink(item.path()).string();
        } else {
            node.kind = 'f';
            node.bytes = test::readFile(item.path().string());
            // st_mtime holds whole seconds, so any two extractions that set the same time compare
            // equal.
            node.modified = info.st_mtime;
        }
        // For example, out/part1/sub1/file1.txt is stored under the key part1/sub1/file1.txt.
        tree.emplace(std::filesystem::relative(item.path(), root).string(), std::move(node));
    }
    return tree;
}

// The first path where two trees differ, for messages.
std::string firstDifference(const Tree& left, const Tree& right)
{
    // Both trees are std::map, so the first path reported is the first in sorted order. Left-only
    // paths and changed paths come before right-only ones.
    for (const auto& [path, node] : left) {
        auto other = right.find(path);
        if (other == right.end())
            return path + " only on the left";
        if (!(other->second == node))
            return path + " differs";
    }
    for (const auto& [path, node] : right) {
        if (!left.count(path))
            return path + " only on the right";
    }
    return "none";
}

// Makes deterministic text of exactly `size` bytes from `seed`, so the same index always gives the
// same content and compressed size across archives.
std::string text(unsigned seed, std::size_t size)
{
    static const char* const kWords[] = {"entry ", "folder ", "data ", "value ", "\n", "0123 ", "zz "};
    std::string bytes;
    // A word is at most 7 bytes ("folder ") and one extra byte may follow it, so the last pass
    // overshoots by at most 8 bytes.
    bytes.reserve(size + 8);
    // Each seed gives its own starting state, and with it its own word sequence.
    unsigned state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes += kWords[(state >> 16) % std::size(kWords)];
        // About one step in five appends one arbitrary byte taken from the top of the state. This
        // can be non-ASCII, which keeps the text from being pure words.
        if ((state >> 8) % 5 == 0)
            bytes += static_cast<char>(state >> 24);
    }
    // Cuts the last word short when needed, so the result is exactly `size` bytes; a size of 0
    // gives an empty string.
    bytes.resize(size);
    return bytes;
}

// Folders, stored and deflated files from empty to a few MiB, executable
// ones and assorted times: `count` entries in all.
std::vector<RawEntry> manyEntries(std::size_t count)
{
    // Entry 0 is always a mimetype entry, so the loop adds count - 1 more entries, starting from i
    // = 1.
    std::vector<RawEntry> entries;
    entries.push_back(RawEntry{.name = "mimetype", .data = "application/x-test"});
    for (std::size_t i = 1; entries.size() < count; ++i) {
        // Spreads files over 7 x 3 nested folders; for example, i = 10 gives part3/sub1/.
        const std::string folder = "part" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3) + "/";
        // Checked first: every 25th index is a top-level empty folder, even when it is also a
        // multiple of 40 (i = 200).
        if (i % 25 == 0) {
            entries.push_back(RawEntry{.name = "empty" + std::to_string(i) + "/",
                                       .externalAttributes = (040755u << 16) | 0x10});
            continue;
        }
        // Gives sizes below 30000 bytes; for example, i = 1 gives 7919, and i = 5 gives 39595 %
        // 30000 = 9595.
        std::size_t size = (i * 7919) % 30000;
        // For example, i = 40 gives 1048576 + 40000 = 1088576 bytes.
        if (i % 40 == 0)
            size = (1u << 20) + i * 1000;  // several copy chunks
        // Checked last, so i = 440 (a multiple of 40 and of 11) ends up empty, not large.
        if (i % 11 == 0)
            size = 0;
        RawEntry entry{.name = folder + "file" + std::to_string(i) + ".txt", .data = text(static_cast<unsigned>(i), size)};
        // Every fourth file is stored (method 0) and the rest deflated (method 8), so i = 44 is a
        // stored empty file.
        entry.method = i % 4 == 0 ? 0 : 8;
        // The Unix mode sits in the high 16 bits of the external attributes; every ninth file is
        // executable.
        entry.externalAttributes = (i % 9 == 0 ? 0100755u : 0100644u) << 16;
        // Time varies with i % 60 and date with i % 28, so modification times differ between
        // entries and are compared in the trees.
        entry.dosTime = static_cast<std::uint16_t>(0x6000 + (i % 60) * 0x20);
        entry.dosDate = static_cast<std::uint16_t>(0x5A21 + (i % 28));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One extraction's result. failed and the four fields after it are set only when one of the three
// caught exceptions was thrown. tree and stats are filled either way, so a failed run's leftovers
// can be compared.
struct Outcome {
    bool failed = false;
    std::string type;  // "extract", "io" or "package"
    int code = 0;
    std::string message;
    std::string diagnostic;
    Tree tree;
    ExtractStats stats;
};

class PkgParallelExtraction : public testing::Test {
protected:
    std::string archive(const std::vector<RawEntry>& entries)
    {
        ArchiveBuilder builder;
        for (const RawEntry& entry : entries)
            builder.add(entry);
        // m_count is shared with extract, so every archive and every output folder in one test
        // gets its own name.
        const std::string path = m_folder.file("archive" + std::to_string(m_count++) + ".zip");
        test::writeFile(path, builder.build());
        return path;
    }

    // Extracts `path` with `workers` threads into a fresh folder that
    // `prepare` may fill first.
    Outcome extract(const std::string& path, unsigned workers,
                    const std::function<void(const std::string&)>& prepare = nullptr)
    {
        // A fresh folder for each call, so one run's files never mix with another's.
        const std::string out = m_folder.file("out" + std::to_string(m_count++));
        std::filesystem::create_directories(out);
        // prepare runs before extraction, so its files are what the extractor finds already in
        // place.
        if (prepare)
            prepare(out);
        Outcome outcome;
        // A new extractor for each call, so the stats read afterwards belong to this run alone.
        PackageExtractor extractor(test::openForReading(path));
        extractor.setWorkerCount(workers);
        try {
            extractor.extractTo(out);
        } catch (const ExtractException& error) {
            // The handlers are tried in order, so an exception that matches an earlier type is
            // labelled by it. Any other exception leaves extract and fails the test.
            outcome = {true, "extract", error.getErrorCode(), error.what(), error.diagnostic(), {}, {}};
        } catch (const PkgIOException& error) {
            outcome = {true, "io", error.getErrorCode(), error.what(), error.diagnostic(), {}, {}};
        } catch (const PkgException& error) {
            outcome = {true, "package", error.getErrorCode(), error.what(), error.diagnostic(), {}, {}};
        }
        // Taken after a failure too, so what a damaged archive leaves behind is part of the
        // comparison.
        outcome.tree = snapshot(out);
        outcome.stats = extractor.lastStats();
        return outcome;
    }

    test::TempDir m_folder;
    int m_count = 0;
};

TEST_F(PkgParallelExtraction, ManyEntriesComeOutAsOnOneThread)
{
    // 400 entries give hundreds of small files, some over 1 MiB, and empty folders, so several
    // workers have work at once.
    const std::string path = archive(manyEntries(400));
    const Outcome alone = extract(path, 1);
    ASSERT_FALSE(alone.failed) << alone.message << ": " << alone.diagnostic;
    EXPECT_EQ(alone.stats.workers, 1u);
    // The tree also holds the part/sub folders that the archive never lists, so it has more than
    // 400 paths.
    EXPECT_GT(alone.tree.size(), 400u);  // the files plus the folders they need
    for (unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        const Outcome parallel = extract(path, workers);
        ASSERT_FALSE(parallel.failed) << parallel.message << ": " << parallel.diagnostic;
        EXPECT_EQ(parallel.stats.workers, workers);
        // The single-thread tree is the reference: files, contents, modes, link targets and file
        // times must match exactly.
        EXPECT_TRUE(parallel.tree == alone.tree) << firstDifference(parallel.tree, alone.tree);
    }
}

TEST_F(PkgParallelExtraction, ExistingFilesAreReplacedNotWrittenThrough)
{
    std::vector<RawEntry> entries = manyEntries(120);
    const std::string path = archive(entries);
    const std::string outside = m_folder.file("outside.txt");
    test::writeFile(outside, "untouched");
    // Every name taken already, some by links that lead out of the target.
    auto occupy = [&](const std::string& out) {
        // Entry 0 (the mimetype) and every third name after it become links, and the other files
        // get old content; folder entries are skipped.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = entries[i].name;
            if (name.back() == '/')
                continue;
            const std::filesystem::path target = std::filesystem::path(out) / name;
            // Parent folders are made first, so each link or file sits exactly where the extractor
            // will write.
            std::filesystem::create_directories(target.parent_path());
            if (i % 3 == 0)
                std::filesystem::create_symlink(outside, target);
            else
                test::writeFile(target.string(), "old content of " + name);
        }
    };
    // The same occupy runs before each extraction, so both start from identical folders.
    const Outcome alone = extract(path, 1, occupy);
    ASSERT_FALSE(alone.failed) << alone.message;
    const Outcome parallel = extract(path, 4, occupy);
    ASSERT_FALSE(parallel.failed) << parallel.message;
    EXPECT_TRUE(parallel.tree == alone.tree) << firstDifference(parallel.tree, alone.tree);
    // Comparing with extraction into an empty folder shows that each taken name ends up as the
    // archive's file, not as an old file or a link.
    const Outcome fresh = extract(path, 4);
    EXPECT_TRUE(parallel.tree == fresh.tree) << firstDifference(parallel.tree, fresh.tree);
    // Extracting over a link that points to this file must not change it.
    EXPECT_EQ(test::readFile(outside), "untouched");
}

// One way to spoil an archive: what is the case name, apply changes the entries before the archive
// is built, and prepare, when set, fills the output folder before each extraction.
struct Damage {
    const char* what;
    std::function<void(std::vector<RawEntry>&)> apply;
    std::function<void(const std::string&)> prepare;
};

// Lets gtest print a parameter by its case name.
std::ostream& operator<<(std::ostream& out, const Damage& damage)
{
    return out << damage.what;
}

class DamagedArchive : public PkgParallelExtraction, public testing::WithParamInterface<Damage> {};

// Damage lands near the middle; the large entries after it keep the other
// workers busy when it is found.
TEST_P(DamagedArchive, FailsWithTheOneThreadErrorAndLeftovers)
{
    std::vector<RawEntry> entries = manyEntries(300);
    // GetParam is the same for every extraction here, so all runs read one archive and prepare the
    // same way.
    GetParam().apply(entries);
    const std::string path = archive(entries);
    const Outcome alone = extract(path, 1, GetParam().prepare);
    // The single-thread failure is the reference for type, code, message, diagnostic and
    // leftovers.
    ASSERT_TRUE(alone.failed);
    for (unsigned workers : {2u, 4u}) {
        SCOPED_TRACE(workers);
        // Three rounds for each worker count, so a result that depends on thread timing has more
        // chances to show.
        for (int round = 0; round < 3; ++round) {
            const Outcome parallel = extract(path, workers, GetParam().prepare);
            ASSERT_TRUE(parallel.failed);
            EXPECT_EQ(parallel.type, alone.type);
            EXPECT_EQ(parallel.code, alone.code);
            EXPECT_EQ(parallel.message, alone.message);
            EXPECT_EQ(parallel.diagnostic, alone.diagnostic);
            EXPECT_TRUE(parallel.tree == alone.tree) << firstDifference(parallel.tree, alone.tree);
            // The open-entry bound must hold on failing runs too.
            EXPECT_LE(parallel.stats.peakOpenEntries, parallel.stats.openEntryLimit);
        }
    }
}

// An absolute link target that does not exist; the link it is used for leads out of the output
// folder.
const std::string kOutsideLink = "/nonexistent-target-of-a-test-link";

INSTANTIATE_TEST_SUITE_P(
    PkgParallel, DamagedArchive,
    testing::Values(
        Damage{"bad_crc", [](std::vector<RawEntry>& entries) { entries[149].crc = 1; }, nullptr},
        Damage{"longer_than_declared",
               [](std::vector<RawEntry>& entries) {
                   // Deflates 50000 bytes but declares 100 as the uncompressed size, so inflating
                   // gives more than declared.
                   entries[151].method = 8;
                   entries[151].data = text(151, 50000);
                   entries[151].uncompressedSize = 100;
               },
               nullptr},
        Damage{"cut_off_deflate",
               [](std::vector<RawEntry>& entries) {
                   entries[153].method = 8;
                   entries[153].data = text(153, 80000);
                   // Only the first half of the real deflate stream is stored, so inflating runs
                   // out of input.
                   const std::string deflated = test::deflateRaw(entries[153].data);
                   entries[153].payload = deflated.substr(0, deflated.size() / 2);
               },
               nullptr},
        Damage{"two_damaged_the_earlier_wins",
               [](std::vector<RawEntry>& entries) {
                   // Two damaged entries: a CRC at 221 and a size at 154. The single-thread run
                   // meets 154 first, and the parallel runs must report that same error even if a
                   // worker reaches 221 earlier.
                   entries[221].crc = 7;
                   entries[154].method = 8;
                   entries[154].data = text(154, 40000);
                   entries[154].uncompressedSize = 10;
               },
               nullptr},
        Damage{"link_in_the_target",
               [](std::vector<RawEntry>& entries) {
                   // Moves entry 152 under linked/, which prepare turns into a link out of the
                   // output folder.
                   entries[152].name = "linked/inner.txt";
                   entries[152].data = text(152, 10);
               },
               [](const std::string& out) {
                   // The link is made inside the output folder before extraction, so the extractor
                   // meets it as the parent of linked/inner.txt.
                   std::filesystem::create_symlink(kOutsideLink, std::filesystem::path(out) / "linked");
               }},
        Damage{"later_names_taken",
               [](std::vector<RawEntry>& entries) { entries[149].crc = 1; },
               [](const std::string& out) {
                   // Rebuilds the same 300 entries that apply was given, to learn the names of
                   // entries 190 and 170, both after the damaged entry 149.
                   const std::vector<RawEntry> entries = manyEntries(300);
                   // Two files the archive would overwrite later plus one name it never holds;
                   // after the failure at 149 each must be as the single-thread run leaves it.
                   for (const std::string& name : {entries[190].name, entries[170].name, std::string("part3/new.txt")}) {
                       std::filesystem::create_directories((std::filesystem::path(out) / name).parent_path());
                       test::writeFile(out + "/" + name, "kept " + name);
                       // A fixed time, so that trees made in different seconds compare equal.
                       std::filesystem::last_write_time(out + "/" + name,
                                                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{
                                                            std::chrono::seconds{1700000000}}));
                   }
               }}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

TEST_F(PkgParallelExtraction, OpenEntriesStayWithinAFixedBound)
{
    // 30 entries against 600, to show the bound does not grow with the archive.
    const std::string small = archive(manyEntries(30));
    const std::string large = archive(manyEntries(600));
    for (unsigned workers : {2u, 3u, 6u}) {
        SCOPED_TRACE(workers);
        const Outcome fewEntries = extract(small, workers);
        const Outcome manyEntries = extract(large, workers);
        ASSERT_FALSE(fewEntries.failed || manyEntries.failed);
        // Equal limits for both archives mean the bound depends on the worker count, not on the
        // number of entries.
        EXPECT_EQ(fewEntries.stats.openEntryLimit, manyEntries.stats.openEntryLimit);
        // At most 8 entries open per worker; for example, 6 workers allow at most 48.
        EXPECT_LE(manyEntries.stats.openEntryLimit, 8u * workers);
        for (const Outcome* outcome : {&fewEntries, &manyEntries}) {
            // At least one entry was open, so the peak was recorded.
            EXPECT_GE(outcome->stats.peakOpenEntries, 1u);
            EXPECT_LE(outcome->stats.peakOpenEntries, outcome->stats.openEntryLimit);
        }
    }
}

TEST_F(PkgParallelExtraction, ProgressIsReportedOnTheCallingThreadAndAddsUp)
{
    const std::vector<RawEntry> entries = manyEntries(200);
    std::uint64_t bytes = 0;
    // Totals the uncompressed data of every entry, including the mimetype; folders add nothing.
    for (const RawEntry& entry : entries)
        bytes += entry.data.size();
    const std::string path = archive(entries);
    // The callback compares each call's thread with this one.
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<ExtractProgress> reports;
    bool elsewhere = false;
    PackageExtractor extractor(test::openForReading(path));
    extractor.setWorkerCount(4);
    extractor.setProgressCallback([&](const ExtractProgress& progress) {
        // Once set, the flag stays true, so one call from a worker thread is enough to fail the
        // test.
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        reports.push_back(progress);
    });
    // extractTo returns the number of entries extracted, here all 200.
    EXPECT_EQ(extractor.extractTo(m_folder.file("progress")), entries.size());
    EXPECT_FALSE(elsewhere);
    // More reports than entries: at least one per entry and then the final one.
    ASSERT_GT(reports.size(), entries.size());  // one per entry, then the end
    // Counts and bytes never go backwards between reports, although two reports may be equal.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].entriesDone, reports[i - 1].entriesDone);
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
    }
    EXPECT_EQ(reports.back().entriesDone, entries.size());
    EXPECT_EQ(reports.back().bytesDone, bytes);
    EXPECT_EQ(reports.back().bytesTotal, bytes);
    // The final report names no current entry.
    EXPECT_EQ(reports.back().currentEntry, "");
}

} // namespace
} // namespace pkg
