#include <gtest/gtest.h>

#include "DesktopEntry.h"
#include "ExecLine.h"

using namespace ostrel::pellum;

namespace {

using Words = std::vector<std::string>;

TEST(ExecLineTest, WordsSplitAtBlanksWithQuotes)
{
    struct Row {
        const char* line;
        Words words;
    } rows[] = {
        { "app", { "app" } },
        { "  app   --flag  value ", { "app", "--flag", "value" } },
        { "app \"two words\" x", { "app", "two words", "x" } },
        { "app \"a \\\"q\\\" \\$ \\` \\\\ b\"", { "app", "a \"q\" $ ` \\ b" } },
        { "app \"\"", { "app", "" } },
        { "app pre\"fix mid\"post", { "app", "prefix midpost" } },
        { "app \"keep \\n as is\"", { "app", "keep \\n as is" } },
        { "", {} },
    };
    for (const Row& row : rows) {
        Words words;
        EXPECT_TRUE(SplitWords(row.line, words)) << row.line;
        EXPECT_EQ(words, row.words) << row.line;
    }
    Words words;
    EXPECT_FALSE(SplitWords("app \"unterminated", words));
}

TEST(ExecLineTest, FieldCodesTakeTheCommandLineWords)
{
    struct Row {
        Words exec;
        Words files;
        Words expected;
    } rows[] = {
        { { "app", "%U" }, { "a", "b" }, { "app", "a", "b" } },
        { { "app", "%F", "--end" }, { "a", "b" }, { "app", "a", "b", "--end" } },
        { { "app", "%u" }, { "a", "b" }, { "app", "a" } },
        { { "app", "%f" }, {}, { "app" } },
        { { "app", "%U" }, {}, { "app" } },
        { { "app", "--open=%f" }, { "a", "b" }, { "app", "--open=a" } },
        { { "app", "%i", "%c", "%k", "%d", "%m" }, { "a" }, { "app" } },
        { { "app", "100%%", "%%U" }, { "a" }, { "app", "100%", "%U" } },
        { { "app", "x%" }, {}, { "app", "x" } },
        { { "app", "" }, { "a" }, { "app", "" } },
        // Without a code the words are not passed.
        { { "app", "--new" }, { "a" }, { "app", "--new" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExpandFieldCodes(row.exec, row.files), row.expected);
}

TEST(ExecLineTest, DesktopEntryReadsItsOwnGroupWithEscapes)
{
    std::optional<DesktopEntry> entry = DesktopEntry::Parse(
        "# comment\n"
        "[Other Group]\nExec=wrong\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name=Tool\\sOne\\tTabbed\\\\slash\n"
        "Name[de]=Werkzeug\n"
        "Exec=tool %U\n"
        "Exec=second wins not\n"
        "Hidden=false\n"
        "[Desktop Action New]\nExec=tool --new\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->IsApplication());
    EXPECT_FALSE(entry->IsHidden());
    EXPECT_EQ(entry->Get("Exec"), "tool %U");
    EXPECT_EQ(entry->Get("Name"), "Tool One\tTabbed\\slash");
    EXPECT_EQ(entry->Get("Name[de]"), "Werkzeug");
    EXPECT_EQ(entry->Get("Missing"), "");
    EXPECT_FALSE(DesktopEntry::Parse("[Other]\nType=Application\n").has_value());
    EXPECT_TRUE(DesktopEntry::Parse("[Desktop Entry]\nHidden=true\n")->IsHidden());
    EXPECT_FALSE(DesktopEntry::Parse("[Desktop Entry]\nType=Link\n")->IsApplication());
}

}
