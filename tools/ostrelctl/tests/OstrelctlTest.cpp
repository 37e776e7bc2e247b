/*
 * Drives the built ostrelctl program as a child process from a fresh temporary folder, checking
 * its exit status, standard output and standard error for help and the pkg subcommands. Each test
 * calls run, which shell-quotes the arguments, changes into the folder so relative package and
 * target names resolve there, and captures both streams into files that are read back afterwards.
 * The exit codes exercised are 0 for success, 2 for usage errors, 3 for damaged packages, 4 for
 * content refused as unsafe and 5 for file-system failures. Archives come from ArchiveBuilder,
 * fixture files or wildArchives, and the disk tests mount scratch file systems, skipping when
 * mounting is not allowed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "ScratchMount.h"
#include "TestSupport.h"
#include "WildArchives.h"

namespace ostrelctl {
namespace {

using pkg::test::ArchiveBuilder;
using pkg::test::RawEntry;
using pkg::test::shellQuote;

// Exit status and the whole text each stream received for one run.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class Ostrelctl : public testing::Test {
protected:
    Outcome run(const std::vector<std::string>& arguments)
    {
        // Every piece, the program path included, is shell-quoted, so arguments with spaces,
        // quotes or non-UTF-8 bytes reach the program unchanged.
        std::string command = shellQuote(OSTRELCTL_PATH);
        for (const std::string& argument : arguments)
            command += " " + shellQuote(argument);
        // The streams go to fixed files in the folder, so each run overwrites the previous run's
        // output.
        command += " >" + shellQuote(m_folder.file("stdout")) + " 2>" + shellQuote(m_folder.file("stderr"));
        Outcome result;
        // The cd makes relative names such as demo.zpk and out resolve inside the temporary
        // folder, never in the test's own working directory.
        result.status = pkg::test::runCommand("cd " + shellQuote(m_folder.path()) + " && " + command, nullptr, false);
        result.out = pkg::test::readFile(m_folder.file("stdout"));
        result.err = pkg::test::readFile(m_folder.file("stderr"));
        return result;
    }
    // Absolute path of a name inside the temporary folder, for checks the test makes directly on
    // disk.
    std::string path(const std::string& name) const { return m_folder.file(name); }

    pkg::test::TempDir m_folder;
};

TEST_F(Ostrelctl, HelpEverywhere)
{
    Outcome top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("pkg "), std::string::npos);
    // The top-level help carries the exit-code table, starting with 0 for success.
    EXPECT_NE(top.out.find("Exit codes:\n  0  success\n"), std::string::npos);
    EXPECT_NE(top.out.find("  4  the package holds content refused as unsafe"), std::string::npos);

    // Help is reached through --help at each level, through the short -h, and through the help
    // word naming a subcommand, and each form prints its usage on standard output only.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"pkg", "--help"}, {"pkg", "list", "--help"}, {"pkg", "extract", "--help"},
             {"pkg", "create", "-h"}, {"help", "pkg", "test"}}) {
        SCOPED_TRACE(arguments.back());
        Outcome help = run(arguments);
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can only match at the start, so this checks that the output begins
        // with the usage line.
        EXPECT_EQ(help.out.rfind("Usage: ostrelctl pkg", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

TEST_F(Ostrelctl, UsageErrorsExitWithTwo)
{
    // The cases are no arguments, an unknown command, pkg without a subcommand, an unknown
    // subcommand, a missing FILE, an unknown option, a non-numeric --max-ratio, one argument too
    // many, and create without a folder.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"bogus"},
        {"pkg"},
        {"pkg", "unpack", "x.zip"},
        {"pkg", "list"},
        {"pkg", "list", "--bogus", "x.zip"},
        {"pkg", "extract", "--max-ratio", "many", "x.zip"},
        {"pkg", "extract", "x.zip", "a", "b"},
        {"pkg", "create", "x.zip"},
    };
    for (const auto& arguments : rows) {
        // An empty argument list has no back element, so it is labelled (none).
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.back());
        Outcome result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(result.err.empty());
    }
}

TEST_F(Ostrelctl, CreateListTestAndExtractAFolder)
{
    std::string long_text;
    for (int i = 0; i < 5000; ++i)
        long_text += "line " + std::to_string(i) + "\n";
    pkg::test::writeFile(path("src/mimetype"), "application/x-demo\n");
    pkg::test::writeFile(path("src/docs/long.txt"), long_text);
    pkg::test::writeFile(path("src/bin/run.sh"), "#!/bin/sh\necho hi\n");
    ::chmod(path("src/bin/run.sh").c_str(), 0755);
    std::filesystem::create_directories(path("src/empty"));
    // The symbolic link is skipped when creating, with a warning on standard error, so it is never
    // extracted.
    std::filesystem::create_symlink("/etc", path("src/link"));

    Outcome created = run({"pkg", "create", "--comment", "made in a test", "demo.zpk", "src"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.err.find("skipping symbolic link link"), std::string::npos);
    const std::string bytes = pkg::test::readFile(path("demo.zpk"));
    // A ZIP local header is 30 bytes, so the first entry's name starts at offset 30; finding 18
    // content bytes right after the 8-byte name means mimetype is stored first, uncompressed and
    // with no extra field.
    EXPECT_EQ(bytes.substr(30, 8 + 18), "mimetypeapplication/x-demo");
    std::string unzip;
    // An independent unzip must accept the package too.
    EXPECT_EQ(pkg::test::runCommand("unzip -tq " + shellQuote(path("demo.zpk")), &unzip), 0) << unzip;

    Outcome listed = run({"pkg", "list", "demo.zpk"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("MIME type:  application/x-demo\nConforming: yes\nComment:    made in a test\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("deflated"), std::string::npos);
    EXPECT_NE(listed.out.find("docs/long.txt\n"), std::string::npos);
    EXPECT_NE(listed.out.find("empty/\n"), std::string::npos);
    // The 3 files are mimetype, long.txt and run.sh, the 3 folders are docs/, bin/ and empty/, and
    // the skipped link is not counted.
    EXPECT_NE(listed.out.find("6 entries: 3 files, 3 folders"), std::string::npos) << listed.out;

    Outcome tested = run({"pkg", "test", "demo.zpk"});
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(tested.out, "No errors detected in demo.zpk (6 entries)\n");

    Outcome extracted = run({"pkg", "extract", "demo.zpk", "out"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(pkg::test::readFile(path("out/docs/long.txt")), long_text);
    EXPECT_TRUE(std::filesystem::is_directory(path("out/empty")));
    EXPECT_FALSE(pkg::test::pathExists(path("out/link")));
    struct stat info {};
    ASSERT_EQ(::stat(path("out/bin/run.sh").c_str(), &info), 0);
    // 0100 is the owner's execute bit, so the mode set by chmod 0755 survives the round trip.
    EXPECT_NE(info.st_mode & 0100, 0u);

    Outcome again = run({"pkg", "create", "demo.zpk", "src"});
    // Creating over an existing file without --force is a file error, 5.
    EXPECT_EQ(again.status, 5) << "an existing package was replaced without --force";
    // -f allows replacing the package, and -q does not change the outcome.
    EXPECT_EQ(run({"pkg", "create", "-f", "-q", "demo.zpk", "src"}).status, 0);
}

TEST_F(Ostrelctl, UnsafeContentIsRefusedWithFour)
{
    Outcome refused = run({"pkg", "extract", std::string(PKG_FIXTURE_DIR) + "/parent_step.zip", "out"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.err,
              "ostrelctl pkg extract: Refusing entry \"../evil.txt\": its name climbs out of the target folder with "
              "\"..\"\n");
    // The bad name is refused before anything is written: the target folder is not even created,
    // and nothing lands one level up.
    EXPECT_FALSE(pkg::test::pathExists(path("out")));
    EXPECT_FALSE(pkg::test::pathExists(path("evil.txt")));

    ArchiveBuilder big;
    big.add(RawEntry{.name = "big.bin", .data = std::string(5000, 'b')});
    pkg::test::writeFile(path("big.zip"), big.build());
    // The 5000-byte entry is larger than a 4K limit and fits within a 5K one, so the same archive
    // is first refused and then extracted.
    Outcome limited = run({"pkg", "extract", "--max-entry-size", "4K", "big.zip", "out"});
    EXPECT_EQ(limited.status, 4);
    EXPECT_NE(limited.err.find("size limit"), std::string::npos);
    EXPECT_EQ(run({"pkg", "extract", "--max-entry-size", "5K", "-q", "big.zip", "out"}).status, 0);
}

TEST_F(Ostrelctl, DamagedPackagesExitWithThreeAndMissingFilesWithFive)
{
    ArchiveBuilder damaged;
    damaged.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    // Method 8 is deflate, and crc 7 is a wrong checksum, so only bad.txt fails its test.
    damaged.add(RawEntry{.name = "bad.txt", .data = std::string(1000, 'x'), .method = 8, .crc = 7});
    damaged.add(RawEntry{.name = "good.txt", .data = "fine", .method = 8});
    pkg::test::writeFile(path("damaged.zip"), damaged.build());
    Outcome tested = run({"pkg", "test", "damaged.zip"});
    EXPECT_EQ(tested.status, 3);
    EXPECT_NE(tested.out.find("FAILED  bad.txt: PKGLIB SAMPLE ERROR MESSAGE: Error Reading File (CRC-32 of"),
              std::string::npos)
        << tested.out;
    // The three entries are mimetype, bad.txt and good.txt, so the run goes on past the failure
    // and reports the count.
    EXPECT_NE(tested.out.find("1 of 3 entries failed in damaged.zip\n"), std::string::npos);

    pkg::test::writeFile(path("text.zip"), "not an archive at all");
    Outcome notPackage = run({"pkg", "list", "text.zip"});
    EXPECT_EQ(notPackage.status, 3);
    // A file that is not a package counts as a damaged package, 3, with the file name in the
    // message.
    EXPECT_EQ(notPackage.err, "ostrelctl pkg list: PKGLIB SAMPLE ERROR MESSAGE: Not a Valid Package file (text.zip)\n");

    Outcome missing = run({"pkg", "test", "missing.zip"});
    // A missing package fails on opening, which is a file error, 5, not a damaged package.
    EXPECT_EQ(missing.status, 5);
    EXPECT_NE(missing.err.find("Error Opening File"), std::string::npos);
}

// Archives as other tools leave them: listed, tested and extracted.
TEST_F(Ostrelctl, ListsTestsAndExtractsArchivesAsTheyAreInTheWild)
{
    for (const pkg::test::WildArchive& archive : pkg::test::wildArchives()) {
        SCOPED_TRACE(archive.name);
        const std::string file = std::string(archive.name) + ".zip";
        pkg::test::writeFile(path(file), archive.bytes);

        Outcome listed = run({"pkg", "list", file});
        EXPECT_EQ(listed.status, 0) << listed.err;
        for (const auto& [name, content] : archive.files)
            EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;

        Outcome tested = run({"pkg", "test", file});
        EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

        const std::string out = std::string(archive.name) + "-out";
        Outcome extracted = run({"pkg", "extract", "-q", file, out});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        auto expected = archive.files;
        // The expected files are sorted so the comparison does not depend on the order in which
        // the archive stores them.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pkg::test::filesBelow(path(out)), expected);
    }
}

// Adds an archive whose middle entry is too large for the scratch folders the disk tests mount.
class OstrelctlDisk : public Ostrelctl {
protected:
    // A small file, a large one that cannot be compressed, a small one.
    void writeArchive()
    {
        // A fixed seed makes the 1 MiB of noise the same on every run, and random bytes do not
        // compress, so big.bin stays far larger than the small folder used below.
        std::mt19937 random(17);
        std::string noise(1 << 20, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random());
        // The order a.txt, big.bin, z.txt puts the entry that cannot fit between one that fits and
        // one that is never reached.
        ArchiveBuilder builder;
        builder.add(RawEntry{.name = "a.txt", .data = "first"});
        builder.add(RawEntry{.name = "big.bin", .data = noise});
        builder.add(RawEntry{.name = "z.txt", .data = "last"});
        pkg::test::writeFile(path("three.zip"), builder.build());
    }
};

TEST_F(OstrelctlDisk, ExtractIntoAFullFolderSaysSoAndLeavesNoPartialFile)
{
    std::string whyNot;
    // 256 * 1024 bytes is 256 KiB, room for a.txt but not for the 1 MiB big.bin.
    auto full = kqtest::ScratchMount::Tmpfs(path("full"), 256 * 1024, whyNot);
    if (!full)
        GTEST_SKIP() << "this test mounts a small tmpfs, which is not allowed here: " << whyNot;
    writeArchive();
    Outcome extracted = run({"pkg", "extract", "-q", "three.zip", "full"});
    EXPECT_EQ(extracted.status, 5);
    // Running out of space is a file error, 5, and the message names the file being written and
    // the system's reason.
    EXPECT_EQ(extracted.err, "ostrelctl pkg extract: PKGLIB SAMPLE ERROR MESSAGE: Error Writing File (full/big.bin: "
                             "No space left on device)\n");
    // The entry before is whole; nothing of the failing one or later ones.
    EXPECT_EQ(pkg::test::filesBelow(path("full")), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "first"}}));
}

TEST_F(OstrelctlDisk, ExtractIntoAReadOnlyFolderSaysSo)
{
    std::filesystem::create_directories(path("ro"));
    std::string whyNot;
    auto readOnly = kqtest::ScratchMount::ReadOnlyBind(path("ro"), whyNot);
    if (!readOnly)
        GTEST_SKIP() << "this test binds a folder read-only, which is not allowed here: " << whyNot;
    writeArchive();
    // An existing read-only target fails when the first file, a.txt, is written, while a target
    // that must first be created fails on opening.
    const struct {
        const char* target;
        const char* message;
    } rows[] = {
        {"ro", "Error Writing File (ro/a.txt: Read-only file system)"},
        {"ro/new", "Error Opening File (ro/new: Read-only file system)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        Outcome extracted = run({"pkg", "extract", "-q", "three.zip", row.target});
        EXPECT_EQ(extracted.status, 5);
        EXPECT_EQ(extracted.err, std::string("ostrelctl pkg extract: PKGLIB SAMPLE ERROR MESSAGE: ") + row.message + "\n");
        // Each failure leaves the read-only folder as empty as it started.
        EXPECT_TRUE(std::filesystem::is_empty(path("ro")));
    }
}

} // namespace
} // namespace ostrelctl
