/*
 * Checks the Exec line and desktop entry parsing on literal strings, using tables of rows.
 * SplitWords handles quoting, ParseExecWords and CheckExec decide which field codes a line may
 * use, and ExpandExec fills those codes from an ExecContext and a list of files.
 * DesktopEntry::Parse reads only the [Desktop Entry] group and refuses a malformed file whole,
 * while GetLocalized picks a translated key from the locale variables in the environment.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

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

TEST(ExecLineTest, FieldCodesExpandAsTheDesktopDoes)
{
    // The three fields are the icon, the name and the entry's file, which feed %i, %c and %k.
    ExecContext context { "my icon", "My App", "/data/applications/app.desktop" };
    struct Row {
        const char* exec;
        Words files;
        Words expected;
    } rows[] = {
        { "app %U", { "a", "b" }, { "app", "a", "b" } },
        { "app %F --end", { "a", "b" }, { "app", "a", "b", "--end" } },
        { "app %u", { "a" }, { "app", "a" } },
        { "app %f", {}, { "app" } },
        { "app %U", {}, { "app" } },
        { "app --open=%f", { "a" }, { "app", "--open=a" } },
        // A list code inside a word: the first and last file join the text around it.
        { "app --files=%F end", { "a", "b" }, { "app", "--files=a", "b", "end" } },
        { "app x%Fy", { "a", "b", "c" }, { "app", "xa", "b", "cy" } },
        { "app %i -caption %c %k", {}, { "app", "--icon", "my icon", "-caption", "My App", "/data/applications/app.desktop" } },
        { "app x%iy", {}, { "app", "x--icon", "my icony" } },
        // Inside quotes the values stay in the word, quoted as a shell reads them.
        { "sh -c \"tool %f\"", { "it's; rm" }, { "sh", "-c", "tool 'it'\\''s; rm'" } },
        { "app \"%F\"", { "a", "b" }, { "app", "'a' 'b'" } },
        { "app \"%i\"", {}, { "app", "--icon 'my icon'" } },
        { "app \"%F\" \"\"", {}, { "app", "", "" } },
        // Deprecated codes are dropped, with the word when nothing else is left.
        { "app %d %D %n %N %v %m end", {}, { "app", "end" } },
        { "app 100%% %%U", { "a" }, { "app", "100%", "%U", "a" } },
        // No file code: the file is one more word at the end.
        { "app --new", { "a" }, { "app", "--new", "a" } },
    };
    for (const Row& row : rows) {
        std::optional<std::vector<ExecWord>> words = ParseExecWords(row.exec);
        ASSERT_TRUE(words.has_value()) << row.exec;
        EXPECT_TRUE(CheckExec(*words).valid) << row.exec << ": " << CheckExec(*words).error;
        EXPECT_EQ(ExpandExec(*words, context, row.files), row.expected) << row.exec;
    }
    ExecContext bare;
    // With an empty icon, name and file, %i, %c and %k each expand to nothing and their words are
    // dropped.
    EXPECT_EQ(ExpandExec(*ParseExecWords("app %i %c %k x"), bare, {}), (Words { "app", "x" }));
}

TEST(ExecLineTest, LinesTheDesktopEntrySpecificationForbidsAreRefused)
{
    struct Row {
        const char* exec;
        bool valid;
        FileCodes files;
        bool urls;
    } rows[] = {
        { "app", true, FileCodes::None, false },
        { "app %f", true, FileCodes::One, false },
        { "app %U", true, FileCodes::All, true },
        { "app \"x %u\"", true, FileCodes::One, true },
        { "100%%app", true, FileCodes::None, false },
        { "app %z", false, FileCodes::None, false },
        { "app x%", false, FileCodes::None, false },
        { "app %u %f", false, FileCodes::None, false },
        { "app %F%U", false, FileCodes::None, false },
        { "%f", false, FileCodes::None, false },
        { "app%i", false, FileCodes::None, false },
        { "", false, FileCodes::None, false },
    };
    for (const Row& row : rows) {
        // files reports whether one file (%f, %u) or many (%F, %U) is taken, and urls whether the
        // code is a URL one. A code inside quotes still counts.
        ExecCheck check = CheckExec(*ParseExecWords(row.exec));
        // Refused lines include an unknown code, a trailing %, two file codes, a field code as the
        // program word or inside it, and an empty line. Validity always matches an empty error.
        EXPECT_EQ(check.valid, row.valid) << row.exec;
        EXPECT_EQ(check.valid, check.error.empty()) << row.exec;
        if (row.valid) {
            EXPECT_EQ(check.files, row.files) << row.exec;
            EXPECT_EQ(check.urls, row.urls) << row.exec;
        }
    }
}

TEST(ExecLineTest, DesktopEntryReadsItsOwnGroupWithEscapes)
{
    std::optional<DesktopEntry> entry = DesktopEntry::Parse(
        "# comment\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name=Tool\\sOne\\tTabbed\\\\slash\n"
        "Name[de]=Werkzeug\n"
        "Exec=first\n"
        "Exec=tool %U\n"
        "Hidden=false\n"
        "[Desktop Action New]\nExec=tool --new\n"
        "[Other Group]\nType=wrong\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->IsApplication());
    EXPECT_FALSE(entry->IsHidden());
    // The key appears twice, and the later Exec is the one returned.
    EXPECT_EQ(entry->Get("Exec"), "tool %U");
    EXPECT_EQ(entry->Get("Name"), "Tool One\tTabbed\\slash");
    EXPECT_EQ(entry->Get("Name[de]"), "Werkzeug");
    // A missing key reads as an empty string.
    EXPECT_EQ(entry->Get("Missing"), "");
    EXPECT_TRUE(DesktopEntry::Parse("[Desktop Entry]\nType=Application\nHidden=true\n")->IsHidden());
    EXPECT_FALSE(DesktopEntry::Parse("[Desktop Entry]\nType=Link\n")->IsApplication());
}

TEST(ExecLineTest, InvalidEntriesAreRefusedWhole)
{
    struct Row {
        std::string text;
        bool valid;
    } rows[] = {
        { "[Desktop Entry]\nType=Application\n", true },
        { "# comment\n\n[Desktop Entry]\r\nType=Application\r\n", true },
        { "  [Desktop Entry]\nType = Application\n[Desktop Action a]\nExec=x\n", true },
        { "[Desktop Entry]\nType=Application\nHidden=false\nTerminal=true\n", true },
        { "[Other]\nA=b\n[Desktop Entry]\nType=Application\n", false },
        { "Type=Application\n[Desktop Entry]\nType=Application\n", false },
        { "\xEF\xBB\xBF[Desktop Entry]\nType=Application\n", false },
        { "[Desktop Entry]\nType=Application\njunk line\n", false },
        { "[Desktop Entry]\nType=Application\n[Desktop Action a]\njunk\n", false },
        { "[Desktop Entry]\nType=Application\n=value\n", false },
        { "[Desktop Entry\nType=Application\n", false },
        { "[Desktop Entry]\nName=No type\n", false },
        { "[Desktop Entry]\nType=Application\nHidden=1\n", false },
        { "[Desktop Entry]\nType=Application\nHidden=True\n", false },
        { "[Desktop Entry]\nType=Application\nTerminal=yes\n", false },
        { "no group at all", false },
        { "", false },
    };
    // CRLF line ends and blanks before a group header are accepted. A file is refused for a group
    // or key before [Desktop Entry], a byte order mark, a line without '=' in any group, an empty
    // key, an unclosed header or a missing Type. Booleans must be exactly "true" or "false", and
    // an empty file is refused.
    for (const Row& row : rows)
        EXPECT_EQ(DesktopEntry::Parse(row.text).has_value(), row.valid) << row.text;
}

TEST(ExecLineTest, NamesAreTranslatedForTheLocaleOfMessages)
{
    std::optional<DesktopEntry> entry = DesktopEntry::Parse("[Desktop Entry]\nType=Application\nName=Tool\n"
        "Name[de]=Werkzeug\nName[de_AT]=Werkzeug AT\nName[sr@latin]=Alat\nName[sr_RS@latin]=Alat RS\n");
    ASSERT_TRUE(entry.has_value());
    struct Row {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* name;
    } rows[] = {
        { "", "", "", "Tool" },
        { "", "", "C", "Tool" },
        { "", "", "de_DE.UTF-8", "Werkzeug" },
        { "", "", "de_AT.UTF-8", "Werkzeug AT" },
        { "", "de_AT", "fr_FR", "Werkzeug AT" },
        { "de", "fr", "fr_FR", "Werkzeug" },
        { "", "", "sr_RS.UTF-8@latin", "Alat RS" },
        { "", "", "sr_ME@latin", "Alat" },
        { "", "", "fr_FR", "Tool" },
    };
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, and empty ones are skipped. The encoding
    // is dropped, then lang_COUNTRY@MODIFIER, lang@MODIFIER, lang_COUNTRY and lang are tried in
    // turn. So sr_ME@latin has no exact match and falls to Name[sr@latin], "Alat", while "C" keeps
    // the untranslated name.
    for (const Row& row : rows) {
        ::setenv("LC_ALL", row.lcAll, 1);
        ::setenv("LC_MESSAGES", row.lcMessages, 1);
        ::setenv("LANG", row.lang, 1);
        EXPECT_EQ(entry->GetLocalized("Name"), row.name) << row.lcAll << " " << row.lcMessages << " " << row.lang;
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

}
