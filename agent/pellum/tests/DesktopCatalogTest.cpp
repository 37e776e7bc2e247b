/*
 * Checks DesktopCatalog scanning against temporary data folders passed in explicitly, so no
 * installed system entries take part. The folders are given in order of precedence, and each test
 * writes entries under their applications subfolder. The tests then compare the listed ids, Find
 * results, the file each entry came from, how data folders are read from the environment, and how
 * ExecutableOf picks a program.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>

#include "DesktopCatalog.h"
#include "TestFolder.h"

using namespace ostrel::pellum;
using ostrel::pellum::test::TestFolder;

namespace {

std::string Entry(const std::string& body)
{
    return "[Desktop Entry]\n" + body + "\n";
}

TEST(DesktopCatalogTest, EarlierFoldersWinAndHiddenOrOtherTypesAreLeftOut)
{
    // home comes first in the scan, so its Tool entry with /bin/true wins over the shared one with
    // /bin/false.
    TestFolder home;
    TestFolder shared;
    home.Write("applications/org.example.Tool.desktop", Entry("Type=Application\nExec=/bin/true"));
    shared.Write("applications/org.example.Tool.desktop", Entry("Type=Application\nExec=/bin/false"));
    home.Write("applications/org/example/Nested.desktop", Entry("Type=Application\nExec=/bin/true"));
    home.Write("applications/gone.desktop", Entry("Type=Application\nHidden=true\nExec=/bin/true"));
    shared.Write("applications/gone.desktop", Entry("Type=Application\nExec=/bin/true"));
    shared.Write("applications/site.desktop", Entry("Type=Link\nURL=http://127.0.0.1/"));
    shared.Write("applications/notes.txt", "not an entry");
    shared.Write("applications/broken.desktop", "no group at all");
    shared.Write("applications/shared.Only.desktop", Entry("Type=Application\nExec=/nonexistent/program"));
    DesktopCatalog catalog = DesktopCatalog::Scan({ home.Path(), shared.Path() });
    // The nested file becomes the id "org-example-Nested.desktop", with slashes turned into
    // dashes. The expected order is byte order, since '-' sorts before '.'. shared.Only is listed
    // even though its program does not exist, because listing does not depend on whether the
    // program is executable.
    EXPECT_EQ(catalog.Ids(),
        (std::vector<std::string> { "org-example-Nested.desktop", "org.example.Tool.desktop", "shared.Only.desktop" }));
    ASSERT_NE(catalog.Find("org.example.Tool.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("org.example.Tool.desktop")->entry.Get("Exec"), "/bin/true");
    // The hidden home entry also takes away the shared gone.desktop. The Link entry, the .txt file
    // and the file with no group are all left out.
    EXPECT_EQ(catalog.Find("gone.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("site.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("org/example/Nested.desktop"), nullptr);
}

TEST(DesktopCatalogTest, InvalidOrOversizedEntriesHideNothing)
{
    TestFolder home;
    TestFolder shared;
    // Each row writes a home file over a valid shared entry with the same id. hides says whether
    // the catalog should use the home entry or fall back to the shared one.
    struct Row {
        const char* id;
        std::string homeText; // hides the shared entry or not
        bool hides;
    } rows[] = {
        { "valid.desktop", Entry("Type=Application\nExec=/bin/true home"), true },
        { "hidden.desktop", Entry("Type=Application\nHidden=true"), true },
        { "link.desktop", Entry("Type=Link\nURL=http://127.0.0.1/"), true },
        { "group-first.desktop", "[Other]\nA=b\n" + Entry("Type=Application\nExec=/bin/true home"), false },
        { "junk.desktop", Entry("Type=Application\nExec=/bin/true home\njunk"), false },
        { "hidden-1.desktop", Entry("Type=Application\nHidden=1"), false },
        { "no-type.desktop", Entry("Exec=/bin/true home"), false },
        { "quote.desktop", Entry("Type=Application\nExec=/bin/true \"home"), false },
        { "large.desktop", Entry("Type=Application\nExec=/bin/true home"), false }, // made sparse and large below
        // Larger than the entries of old, but read.
        { "two-mib.desktop", Entry("Type=Application\nExec=/bin/true home") + "#" + std::string(2 << 20, 'x') + "\n", true },
    };
    for (const Row& row : rows) {
        home.Write(std::string("applications/") + row.id, row.homeText);
        shared.Write(std::string("applications/") + row.id, Entry("Type=Application\nExec=/bin/true shared"));
    }
    // Extending the file leaves a hole, so it is one byte over kLargestFile without writing that
    // data. The two-mib row, at over 2 << 20 = 2,097,152 bytes, still counts, so the limit lies
    // above that.
    std::filesystem::resize_file(home.Path() + "/applications/large.desktop", DesktopEntry::kLargestFile + 1);
    // Files that are not regular are never read: a FIFO would block.
    ASSERT_EQ(::mkfifo((home.Path() + "/applications/fifo.desktop").c_str(), 0600), 0);
    shared.Write("applications/fifo.desktop", Entry("Type=Application\nExec=/bin/true shared"));
    // A link to a character device is not a regular file. With no shared counterpart, zero.desktop
    // is expected to be missing altogether.
    std::filesystem::create_symlink("/dev/zero", home.Path() + "/applications/zero.desktop");
    DesktopCatalog catalog = DesktopCatalog::Scan({ home.Path(), shared.Path() });
    for (const Row& row : rows) {
        const Application* application = catalog.Find(row.id);
        // A valid home entry that is hidden or is not an application still hides the shared entry.
        // So these two ids are expected to be missing, not to fall back.
        bool hidden = std::string(row.id) == "hidden.desktop" || std::string(row.id) == "link.desktop";
        if (hidden) {
            EXPECT_EQ(application, nullptr) << row.id;
            continue;
        }
        ASSERT_NE(application, nullptr) << row.id;
        EXPECT_EQ(application->entry.Get("Exec"), row.hides ? "/bin/true home" : "/bin/true shared") << row.id;
    }
    ASSERT_NE(catalog.Find("fifo.desktop"), nullptr);
    // The home FIFO is skipped without being opened, so the shared file is what is found.
    EXPECT_EQ(catalog.Find("fifo.desktop")->file, shared.Path() + "/applications/fifo.desktop");
    EXPECT_EQ(catalog.Find("zero.desktop"), nullptr);
}

TEST(DesktopCatalogTest, LinkedFoldersAreFollowedAndLoopsSkipped)
{
    TestFolder home;
    TestFolder elsewhere;
    elsewhere.Write("linked.desktop", Entry("Type=Application\nExec=/bin/true"));
    home.Write("applications/own.desktop", Entry("Type=Application\nExec=/bin/true"));
    std::filesystem::create_directory_symlink(elsewhere.Path(), home.Path() + "/applications/sub");
    // Both loops lead back to applications. The expected ids contain no "loop-own.desktop" or
    // "sub-back-own.desktop", so a folder already visited is not entered again. The dangling link
    // adds nothing.
    std::filesystem::create_directory_symlink(home.Path() + "/applications", home.Path() + "/applications/loop");
    std::filesystem::create_directory_symlink(home.Path() + "/applications", elsewhere.Path() + "/back");
    std::filesystem::create_directory_symlink("/nonexistent", home.Path() + "/applications/dangling");
    DesktopCatalog catalog = DesktopCatalog::Scan({ home.Path() });
    EXPECT_EQ(catalog.Ids(), (std::vector<std::string> { "own.desktop", "sub-linked.desktop" }));
    ASSERT_NE(catalog.Find("sub-linked.desktop"), nullptr);
    // The file keeps the path through the link, not the resolved target.
    EXPECT_EQ(catalog.Find("sub-linked.desktop")->file, home.Path() + "/applications/sub/linked.desktop");
}

TEST(DesktopCatalogTest, FoldersComeFromTheEnvironment)
{
    TestFolder home;
    ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/first:relative/ignored:/second/", 1);
    // XDG_DATA_HOME comes first, then XDG_DATA_DIRS in order. Relative entries are dropped and a
    // trailing slash is kept as written.
    EXPECT_EQ(DesktopCatalog::DataFolders(), (std::vector<std::string> { home.Path(), "/first", "/second/" }));
    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_HOME falls back to $HOME/.local/share, and an unset XDG_DATA_DIRS gives
    // "/usr/local/share/" and "/usr/share/".
    EXPECT_EQ(DesktopCatalog::DataFolders(),
        (std::vector<std::string> { "/home/someone/.local/share", "/usr/local/share/", "/usr/share/" }));
}

TEST(DesktopCatalogTest, TheProgramIsTryExecElseTheFirstExecWordThroughPath)
{
    TestFolder bin;
    std::string tool = bin.Write("tool-in-path", "#!/bin/sh\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    bin.Write("not-executable", "data");
    ::setenv("PATH", ("/nonexistent:" + bin.Path()).c_str(), 1);
    struct Row {
        std::string body;
        std::string program;
    } rows[] = {
        { "Exec=tool-in-path --x %U", tool },
        { "Exec=\"" + tool + "\" %f", tool },
        { "TryExec=tool-in-path\nExec=/bin/true", tool },
        { "TryExec=/nonexistent/x\nExec=" + tool, "" },
        // TryExec is there, but what Exec runs is not.
        { "TryExec=tool-in-path\nExec=/nonexistent/x", "" },
        { "TryExec=tool-in-path", "" },
        { "Exec=%f", "" },
        { "Exec=tool-in-%path", "" },
        { "Exec=not-executable", "" },
        { "Exec=relative/tool", "" },
        { "Exec=", "" },
        { "Exec=\"unterminated", "" },
        { "Name=No exec", "" },
    };
    // When TryExec is present it alone names the program, as in the /bin/true row, but Exec's
    // first word must still resolve. A program word that is a field code or contains %, a file
    // without execute permission, a relative path with a slash, an empty Exec or an unterminated
    // quote all give an empty result.
    for (const Row& row : rows) {
        std::optional<DesktopEntry> entry = DesktopEntry::Parse(Entry("Type=Application\n" + row.body));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(ExecutableOf(*entry), row.program) << row.body;
    }
}

}
