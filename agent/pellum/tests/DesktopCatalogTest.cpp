#include <gtest/gtest.h>

#include <stdlib.h>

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
    EXPECT_EQ(catalog.Ids(),
        (std::vector<std::string> { "org-example-Nested.desktop", "org.example.Tool.desktop", "shared.Only.desktop" }));
    ASSERT_NE(catalog.Find("org.example.Tool.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("org.example.Tool.desktop")->entry.Get("Exec"), "/bin/true");
    EXPECT_EQ(catalog.Find("gone.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("site.desktop"), nullptr);
    EXPECT_EQ(catalog.Find("org/example/Nested.desktop"), nullptr);
}

TEST(DesktopCatalogTest, FoldersComeFromTheEnvironment)
{
    TestFolder home;
    ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/first:relative/ignored:/second/", 1);
    EXPECT_EQ(DesktopCatalog::DataFolders(), (std::vector<std::string> { home.Path(), "/first", "/second/" }));
    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("XDG_DATA_DIRS");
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
        { "Exec=not-executable", "" },
        { "Exec=relative/tool", "" },
        { "Exec=", "" },
        { "Exec=\"unterminated", "" },
        { "Name=No exec", "" },
    };
    for (const Row& row : rows) {
        std::optional<DesktopEntry> entry = DesktopEntry::Parse(Entry("Type=Application\n" + row.body));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(ExecutableOf(*entry), row.program) << row.body;
    }
}

}
