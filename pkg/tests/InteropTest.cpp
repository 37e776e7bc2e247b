/*
 * Checks that the zip package reads archives made by Python's zipfile module and by the zip
 * command-line tool, and that Python and unzip accept what it writes; those tools run as child
 * processes. Each archive is reduced to a map from entry name to a crc and size line, so two views
 * compare with one equality. summarise builds that map from our reader and pythonView builds it
 * from Python. Writing tests call beginUpdate, write the entries, then call endUpdate and close,
 * in that order, before the bytes are checked. Some tests also read raw header fields to prove
 * that the case they target, such as data descriptors or Zip64 records, really occurs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "WildArchives.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/BasePkgFSFile.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "zip/ZipWriter.h"

namespace pkg {
namespace {

using zip::ZipPackageFactory;

// The helper scripts live in a folder next to the fixture directory given at build time.
const std::string kInterop = std::string(PKG_FIXTURE_DIR) + "/../interop";

// Lower-case hex padded to eight digits, so every crc field has the same width; for example 0x1F
// becomes 0000001f.
std::string hex8(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// name -> "crc\tsize" for everything the package holds.
std::map<std::string, std::string> summarise(const SPRefType<IPackage>& package)
{
    std::map<std::string, std::string> summary;
    for (const auto& [name, content] : test::readAllEntries(package)) {
        // Names ending in a slash are directory entries with no data; they are left out so the
        // view holds files only.
        if (!name.empty() && name.back() == '/')
            continue;
        summary[name] = hex8(test::crc32Of(content)) + "\t" + std::to_string(content.size());
    }
    return summary;
}

std::map<std::string, std::string> readManifest(const std::string& path)
{
    std::map<std::string, std::string> summary;
    std::istringstream lines(test::readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        // A line without a tab keeps the whole line as both key and value, since npos + 1 wraps to
        // zero.
        std::size_t tab = line.find('\t');
        summary[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return summary;
}

class PkgInterop : public testing::Test {
protected:
    // Temporary files go under this test's folder rather than the real cache.
    void SetUp() override { ::setenv("XDG_CACHE_HOME", m_folder.file("cache").c_str(), 1); }
    std::string path(const std::string& name) const { return m_folder.file(name); }

    // python's view of an archive: name -> "crc\tsize\tmethod", plus "comment:".
    std::map<std::string, std::string> pythonView(const std::string& archive)
    {
        std::string output;
        int status = test::runCommand("python3 " + test::shellQuote(kInterop + "/python_check.py") + " " +
                                          test::shellQuote(archive),
                                      &output);
        EXPECT_EQ(status, 0) << output;
        std::map<std::string, std::string> view;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            // rfind from position 0 can only match at the start, so this is a prefix test; the
            // eight characters of comment: are then cut off.
            if (line.rfind("comment:", 0) == 0) {
                view["comment:"] = line.substr(8);
                continue;
            }
            std::size_t tab = line.find('\t');
            view[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return view;
    }

    void expectUnzipAccepts(const std::string& archive)
    {
        std::string output;
        EXPECT_EQ(test::runCommand("unzip -tq " + test::shellQuote(archive), &output), 0) << output;
    }

    test::TempDir m_folder;
};

TEST_F(PkgInterop, ReadsWhatPythonWrites)
{
    std::string output;
    ASSERT_EQ(test::runCommand("python3 " + test::shellQuote(kInterop + "/python_archives.py") + " " +
                                   test::shellQuote(m_folder.path()),
                               &output),
              0)
        << output;
    // The script has written each archive together with a .expected manifest of name, crc and size
    // lines.
    for (const char* name : {"stored.zip", "deflated.zip", "zip64.zip", "many.zip"}) {
        SCOPED_TRACE(name);
        SPRefType<IPackage> package = test::openForReading(path(name));
        EXPECT_EQ(summarise(package), readManifest(path(std::string(name) + ".expected")));
    }
    SPRefType<IPackage> commented = test::openForReading(path("deflated.zip"));
    std::string comment;
    ASSERT_TRUE(commented->getProperty(kPropArchiveComment, comment));
    EXPECT_EQ(comment, "archive comment from python");
    // An archive made by Python reports 0 from our conformance check.
    EXPECT_EQ(commented->checkConformance(), 0);

    // The forced archive really holds Zip64 records.
    const std::string zip64 = test::readFile(path("zip64.zip"));
    EXPECT_NE(zip64.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_NE(zip64.find(std::string("PK\x06\x07", 4)), std::string::npos);
    EXPECT_EQ(test::get32(zip64, 18), 0xFFFFFFFFu);  // first local header: sizes in the Zip64 field
}

// Python judges the wild shapes it can read; the look-alike records in a
// comment defeat it (it takes the first end signature from the end), which
// shows that those fixtures test the search.
TEST_F(PkgInterop, PythonAgreesOnArchivesAsTheyAreInTheWild)
{
    for (const test::WildArchive& archive : test::wildArchives()) {
        SCOPED_TRACE(archive.name);
        const std::string file = path(std::string(archive.name) + ".zip");
        test::writeFile(file, archive.bytes);
        std::map<std::string, std::string> ours;
        for (const auto& [name, content] : archive.files)
            ours[name] = hex8(test::crc32Of(content)) + "\t" + std::to_string(content.size());
        EXPECT_EQ(summarise(test::openForReading(file)), ours);
        // For these archives the check script must fail, which shows that our reader succeeds
        // where Python does not.
        if (!archive.pythonReads) {
            std::string output;
            EXPECT_NE(test::runCommand("python3 " + test::shellQuote(kInterop + "/python_check.py") + " " +
                                           test::shellQuote(file),
                                       &output),
                      0)
                << output;
            continue;
        }
        std::map<std::string, std::string> python = pythonView(file);
        python.erase("comment:");
        for (auto& [name, line] : python)
            line = line.substr(0, line.rfind('\t'));  // without the method
        EXPECT_EQ(python, ours);
    }
}

TEST_F(PkgInterop, ReadsWhatInfoZipStreamsThroughPipes)
{
    std::map<std::string, std::string> expected;
    // File i holds 200*(i+1) lines, so f0 has 200 lines and f4 has 1000, giving entries of
    // different sizes.
    for (int i = 0; i < 5; ++i) {
        std::string content;
        for (int line = 0; line < 200 * (i + 1); ++line)
            content += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        test::writeFile(path("src/sub/f" + std::to_string(i) + ".txt"), content);
        expected["sub/f" + std::to_string(i) + ".txt"] = hex8(test::crc32Of(content)) + "\t" +
                                                         std::to_string(content.size());
    }
    std::string output;
    // Output into a pipe: zip cannot seek back and writes data descriptors.
    ASSERT_EQ(test::runCommand("cd " + test::shellQuote(path("src")) + " && zip -q -r - sub | cat > " +
                                   test::shellQuote(path("piped.zip")),
                               &output),
              0)
        << output;
    // Input from a pipe: an entry named "-".
    ASSERT_EQ(test::runCommand("printf 'from standard input\\n' | zip -q " + test::shellQuote(path("stdin.zip")) + " -",
                               &output),
              0)
        << output;

    const std::string piped = test::readFile(path("piped.zip"));
    const std::size_t firstFile = piped.find("sub/f0.txt");
    ASSERT_NE(firstFile, std::string::npos);
    // The first match of the name lies in its local header, whose 30 fixed bytes come just before
    // the name. The general-purpose flag sits at offset 6 of that header, and bit 0x0008 marks a
    // trailing data descriptor.
    EXPECT_EQ(test::get16(piped, firstFile - 30 + 6) & 0x0008, 0x0008) << "no data descriptor: nothing tested";
    EXPECT_EQ(summarise(test::openForReading(path("piped.zip"))), expected);

    auto fromStdin = test::readAllEntries(test::openForReading(path("stdin.zip")));
    ASSERT_EQ(fromStdin.size(), 1u);
    // zip names an entry read from standard input "-".
    EXPECT_EQ(fromStdin[0], (std::pair<std::string, std::string>{"-", "from standard input\n"}));
}

// Built once at start-up: 3000 numbered lines, used wherever a large deflated entry is wanted.
std::string kPoem = [] {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "verse " + std::to_string(i) + ": the package holds what it was given\n";
    return text;
}();

void writeEntry(IPackage& package, const std::string& name, const std::string& content, int method)
{
    // true creates the entry if it is missing. The method is set before the stream is opened for
    // writing, and close ends the entry's data.
    SPRefType<IPkgFile> file = package.getFile(name, true);
    file->setCompressionMethod(method);
    SPRefType<IPkgStream> stream = file->open(std::ios::out, false);
    stream->write(content.data(), static_cast<std::streamsize>(content.size()));
    stream->close();
}

// Writes a package with a bit of everything; returns name -> "crc\tsize\tmethod".
// With `announce` every size is announced before the data is written.
std::map<std::string, std::string> writeVariedPackage(IPackage& package, bool announce = false)
{
    std::map<std::string, std::string> expected;
    auto add = [&](const std::string& name, const std::string& content, int method) {
        if (announce)
            package.getFile(name, true)->setExpectedSize(static_cast<long long>(content.size()));
        writeEntry(package, name, content, method);
        expected[name] = hex8(test::crc32Of(content)) + "\t" + std::to_string(content.size()) + "\t" +
                         std::to_string(method);
    };
    package.setMIMEType("application/x-test");
    // mimetype is stored (method 0), and 18 is the length of application/x-test.
    expected["mimetype"] = hex8(test::crc32Of("application/x-test")) + "\t18\t0";
    add("text/poem.txt", kPoem, kPkgMethodDeflated);
    add("binary.bin", std::string(1000, '\x01') + std::string(1000, '\xFE'), kPkgMethodStored);
    add("empty.txt", "", kPkgMethodDeflated);
    // A name with non-ASCII UTF-8 bytes in both the folder part and the file part.
    add("donn\xC3\xA9" "es/\xC3\xA9t\xC3\xA9.txt", "accented", kPkgMethodDeflated);
    package.getDirectory("folder", true);
    // An explicit directory shows up with crc 0, size 0 and method 0; summarise skips it, while
    // Python lists it.
    expected["folder/"] = "00000000\t0\t0";
    package.setProperty(kPropArchiveComment, "written by the package library");
    package.getFile("text/poem.txt", false)->setProperty(kPropMacType, "TEXT");
    return expected;
}

TEST_F(PkgInterop, PythonAndUnzipAcceptWhatWeWrite)
{
    // The package is created with the same MIME type that writeVariedPackage sets.
    SPRefType<IPackage> package =
        ZipPackageFactory::getInstance()->createConformingPackage(path("ours.zip"), "application/x-test", true,
                                                                  nullptr, nullptr, nullptr);
    package->beginUpdate();
    std::map<std::string, std::string> expected = writeVariedPackage(*package);
    package->endUpdate();
    package->close();

    expectUnzipAccepts(path("ours.zip"));
    std::map<std::string, std::string> view = pythonView(path("ours.zip"));
    EXPECT_EQ(view["comment:"], "written by the package library");
    view.erase("comment:");
    // The writer adds a META-INF/pkgproperties.xml entry that is not in the expected map, so the
    // test checks it appears once and then drops it.
    ASSERT_EQ(view.count("META-INF/pkgproperties.xml"), 1u);
    view.erase("META-INF/pkgproperties.xml");
    EXPECT_EQ(view, expected);
}

TEST_F(PkgInterop, UpdatedPackagePassesToo)
{
    test::writeFile(path("u.zip"), test::conformingArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}}));
    SPRefType<IPackage> package = ZipPackageFactory::getInstance()->openPackage(
        path("u.zip"), std::ios::in | std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    // a.txt is rewritten with the large poem, changing both its content and its method; the 8
    // expected below is the deflate method.
    writeEntry(*package, "a.txt", kPoem, kPkgMethodDeflated);
    package->getFile("b.txt", false)->remove();
    package->endUpdate();
    package->close();
    expectUnzipAccepts(path("u.zip"));
    std::map<std::string, std::string> view = pythonView(path("u.zip"));
    EXPECT_EQ(view["a.txt"], hex8(test::crc32Of(kPoem)) + "\t" + std::to_string(kPoem.size()) + "\t8");
    EXPECT_EQ(view.count("b.txt"), 0u);
}

TEST_F(PkgInterop, StreamedIntoAPipeWithDataDescriptors)
{
    int fds[2];
    // fds[0] is the read end of the pipe and fds[1] the write end.
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // A pipe holds only a limited amount of data, so a thread must drain it while the package
    // writes, or the writer would block.
    std::thread reader([&received, fd = fds[0]] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    std::map<std::string, std::string> expected;
    {
        // The reader stops only at end of file, which needs the write end closed; keeping the pipe
        // file and the package in this scope releases them before the join.
        SPRefType<IPkgFSFile> pipe = BasePkgFSFile::adopt(::fdopen(fds[1], "wb"), "wb");
        SPRefType<IPackage> package =
            ZipPackageFactory::getInstance()->openPackage(pipe, std::ios::out, nullptr, nullptr, nullptr);
        package->beginUpdate();
        expected = writeVariedPackage(*package);
        package->endUpdate();
        package->close();
    }
    reader.join();
    // The streamed bytes are saved to a file so the external tools can read them.
    test::writeFile(path("piped.zip"), received);
    expectUnzipAccepts(path("piped.zip"));
    std::map<std::string, std::string> view = pythonView(path("piped.zip"));
    view.erase("comment:");
    view.erase("META-INF/pkgproperties.xml");
    EXPECT_EQ(view, expected);
}

// Every size and offset takes its Zip64 form while one of these lives.
class ForcedZip64 {
public:
    // A threshold of 0 treats every value as too large for the 32-bit fields. The destructor sets
    // it back to 0xFFFFFFFF even if the scope is left by an exception.
    ForcedZip64() { zip::ZipWriter::setZip64ThresholdForTesting(0); }
    ~ForcedZip64() { zip::ZipWriter::setZip64ThresholdForTesting(0xFFFFFFFF); }
};

TEST_F(PkgInterop, Zip64RecordsWeWriteAreUnderstood)
{
    std::map<std::string, std::string> expected;
    {
        ForcedZip64 forced;
        // Streamed straight into the package: the sizes are announced.
        SPRefType<IPackage> package =
            ZipPackageFactory::getInstance()->createConformingPackage(path("z64.zip"), "application/x-test", true,
                                                                      nullptr, nullptr, nullptr);
        package->beginUpdate();
        // true makes writeVariedPackage call setExpectedSize for each entry before its data is
        // written.
        expected = writeVariedPackage(*package, true);
        package->endUpdate();
        package->close();
        // Rebuilt from temporary files: the sizes are known when written.
        package = ZipPackageFactory::getInstance()->openPackage(path("z64.zip"), std::ios::in | std::ios::out,
                                                                nullptr, nullptr, nullptr);
        package->beginUpdate();
        writeEntry(*package, "later.txt", kPoem, kPkgMethodDeflated);
        package->endUpdate();
        package->close();
        // later.txt is added by the rewrite, so it joins the expected map with method 8 for
        // deflate.
        expected["later.txt"] = hex8(test::crc32Of(kPoem)) + "\t" + std::to_string(kPoem.size()) + "\t8";
    }

    const std::string bytes = test::readFile(path("z64.zip"));
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_EQ(test::get32(bytes, 18), 0xFFFFFFFFu);  // the first local header defers to its Zip64 field
    expectUnzipAccepts(path("z64.zip"));
    std::map<std::string, std::string> view = pythonView(path("z64.zip"));
    view.erase("comment:");
    view.erase("META-INF/pkgproperties.xml");
    EXPECT_EQ(view, expected);

    // And we read our own Zip64 records.
    std::map<std::string, std::string> ours = summarise(test::openForReading(path("z64.zip")));
    for (const auto& [name, value] : expected) {
        if (name.back() == '/')
            continue;
        // summarise gives only crc and size, so the method field after the last tab of the
        // expected value is added back. operator[] yields an empty string for a name we failed to
        // read, which makes the check fail here.
        EXPECT_EQ(ours[name] + "\t" + value.substr(value.rfind('\t') + 1), value) << name;
    }
}

TEST_F(PkgInterop, MoreThan65535EntriesTakeZip64EndRecords)
{
    // More entries than the 65535 that a 16-bit count can hold.
    constexpr int kCount = 70000;
    SPRefType<IPackage> package =
        ZipPackageFactory::getInstance()->openPackage(path("many.zip"), std::ios::out, nullptr, nullptr, nullptr);
    package->beginUpdate();
    for (int i = 0; i < kCount; ++i)
        writeEntry(*package, "n/" + std::to_string(i), std::to_string(i), kPkgMethodStored);
    package->endUpdate();
    package->close();

    const std::string bytes = test::readFile(path("many.zip"));
    // With no archive comment, the end record is the last 22 bytes of the file. Its total-entries
    // field at offset 10 reads 0xFFFF, because the real count lives in the Zip64 end record.
    EXPECT_EQ(test::get16(bytes, bytes.size() - 22 + 10), 0xFFFF);
    std::string output;
    // Python tests every entry's crc, then prints the number of entries and the content of the
    // last entry.
    ASSERT_EQ(test::runCommand("python3 -c " +
                                   test::shellQuote("import sys, zipfile\n"
                                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                                    "assert z.testzip() is None\n"
                                                    "print(len(z.infolist()), z.read('n/69999').decode())\n") +
                                   " " + test::shellQuote(path("many.zip")),
                               &output),
              0)
        << output;
    EXPECT_EQ(output, "70000 69999\n");
    expectUnzipAccepts(path("many.zip"));
    SPRefType<IPackage> reopened = test::openForReading(path("many.zip"));
    // An empty pattern visits every entry, so the count must equal the number written.
    BasePkgEntryIterator iterator(reopened, "");
    int count = 0;
    while (iterator.hasNext()) {
        iterator.next();
        ++count;
    }
    EXPECT_EQ(count, kCount);
}

} // namespace
} // namespace pkg
