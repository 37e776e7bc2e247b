/*
 * Tests the hook library through the child-process runner. They cover the whole dispatch table
 * with and without a log, the exported symbols and session functions, and that the pre-payload
 * entry stops a running agent. As root, they also check how the post-payload entries give the
 * support folder to the user named by SUDO_UID. Each test sets the environment it needs, since the
 * runner clears HOME, XDG_DATA_HOME and SUDO_UID.
 */
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "AgentFixture.h"
#include "HookRunner.h"

namespace {

using hooktest::Environment;
using hooktest::HookRun;
using hooktest::LogMode;
using hooktest::RunHookProc;

// --- The dispatch table ---

struct DispatchRow {
    // Passed to the hook unchecked, so rows can hold modes out of range.
    int32_t mode;
    // Unsigned like the hook's parameter, so 0xffffffff is a valid test value.
    uint32_t entry;
    const char* message;
    // The expected return value: 0 handled, 3 bad mode, 4 bad entry.
    int result;
};

// Lets gtest name a failing row by its mode and entry instead of printing the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const DispatchRow& row)
{
    return out << "mode " << row.mode << " entry " << row.entry;
}

// Entry 1 posts the quit notification; entry 2 of install and reinstall looks
// for the support folder, which the rows' home does not have.
constexpr DispatchRow kDispatchRows[] = {
    { 0, 0, "In InstallPreSystemCheckProc", 0 },
    { 0, 1, "In PrePayloadInstallProc", 0 },
    { 0, 2, "In PostPayloadInstallProc", 0 },
    { 0, 3, "In InstallSessionOpenProc", 0 },
    { 0, 4, "In InstallSessionCloseProc", 0 },
    { 1, 0, "In ReinstallPreSystemCheckProc", 0 },
    { 1, 1, "In PrePayloadReinstallProc", 0 },
    { 1, 2, "In PostPayloadReinstallProc", 0 },
    { 1, 3, "In ReinstallSessionOpenProc", 0 },
    { 1, 4, "In ReinstallSessionCloseProc", 0 },
    { 2, 0, "In UninstallPreSystemCheckProc", 0 },
    { 2, 1, "In PrePayloadUninstallProc", 0 },
    { 2, 2, "In PostPayloadUninstallProc", 0 },
    { 2, 3, "In UninstallSessionOpenProc", 0 },
    { 2, 4, "In UninstallSessionCloseProc", 0 },
    // The mode is checked first: a bad mode never looks at the entry.
    { 5, 0, "Unsupported install mode specified.", 3 },
    { 5, 99, "Unsupported install mode specified.", 3 },
    { -1, 2, "Unsupported install mode specified.", 3 },
    { 3, 7, "Unsupported install mode specified.", 3 },
    { 0, 5, "Unsupported entry mode specified.", 4 },
    { 0, 7, "Unsupported entry mode specified.", 4 },
    { 1, 0xffffffffu, "Unsupported entry mode specified.", 4 },
    { 2, 5, "Unsupported entry mode specified.", 4 },
};

// Each row gets a fresh empty folder as HOME, so entry 2 finds no support folder and changes
// nothing.
class HookDispatch : public testing::TestWithParam<DispatchRow> {
protected:
    kqtest::TempDir m_dir;
};

TEST_P(HookDispatch, LogsItsMessageAndReturnsItsCode)
{
    const DispatchRow& row = GetParam();
    Environment environment { { "HOME", m_dir.Path() } };
    HookRun run = RunHookProc(row.entry, row.mode, environment);
    ASSERT_EQ(run.result, row.result);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], row.message);
    std::vector<std::string> rest(run.lines.begin() + 1, run.lines.end());
    // Only install and reinstall run the hand-over at entry 2; the uninstall row has no action.
    // The expected path is HOME/.local/share because the runner leaves XDG_DATA_HOME unset.
    bool handsOver = (row.mode == 0 || row.mode == 1) && row.entry == 2;
    if (handsOver)
        EXPECT_EQ(rest, std::vector<std::string> { "Directory '" + m_dir.Path() + "/.local/share/Talvo/Ostrel4' doesn't exist" });
    else
        EXPECT_TRUE(rest.empty()) << rest[0];
}

TEST_P(HookDispatch, NullLogIsSilentWithTheSameResult)
{
    const DispatchRow& row = GetParam();
    // The result must not depend on the log: Log returns early on a null callback, and dispatch
    // goes on the same way.
    HookRun run = RunHookProc(row.entry, row.mode, { { "HOME", m_dir.Path() } }, LogMode::Null);
    EXPECT_EQ(run.result, row.result);
    EXPECT_TRUE(run.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HookDispatch, testing::ValuesIn(kDispatchRows));

// Any other function the library defines in its dynamic symbol table makes this fail.
TEST(HookLibrary, ExportsOnlyTheThreeEntryPoints)
{
    std::vector<std::string> exported = hooktest::ExportedFunctions();
    // Sorted so that the comparison ignores the order of the listing.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string> { "ZVInstallerCustomHookCloseSession",
                            "ZVInstallerCustomHookInitSession", "ZVInstallerCustomHookProc" }));
}

TEST(HookLibrary, SessionFunctionsDoNothingAndReturnZero)
{
    // Each call runs in its own child, so the two functions are checked one at a time, not as a
    // pair.
    EXPECT_EQ(hooktest::RunSessionFunction("ZVInstallerCustomHookInitSession"), 0);
    EXPECT_EQ(hooktest::RunSessionFunction("ZVInstallerCustomHookCloseSession"), 0);
}

// --- The pre-payload entries stop a running agent ---

class HookStopsAgent : public kqtest::AgentFixture, public testing::WithParamInterface<int32_t> {
};

// The parameter is the mode; entry 1 is pre-payload, whose action is the quit notification in all
// three modes.
TEST_P(HookStopsAgent, PrePayloadEntryEndsAServingAgent)
{
    pid_t agent = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // HOME and the other variables are cleared; the pre-payload action reads none of them.
    HookRun run = RunHookProc(1, GetParam(), {});
    EXPECT_EQ(run.result, 0);
    // The agent quits as told, whatever its clients, and cleans up its pipe.
    EXPECT_EQ(WaitForExit(agent), 0);
    EXPECT_FALSE(std::filesystem::exists(CtrlPipe()));
}

INSTANTIATE_TEST_SUITE_P(Modes, HookStopsAgent, testing::Values(0, 1, 2));

TEST_F(HookStopsAgent, AThreadThatCalledTheHookEndsSafelyAfterTheLibraryIsClosed)
{
    // The hook leaves per-thread state behind on its caller's thread; an
    // installer may close the library before that thread ends.
    pid_t agent = StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // Mode 0, entry 1, on a thread that ends after dlclose; if that thread's exit crashes the
    // child, result stays -1 and this check fails.
    HookRun run = hooktest::RunHookProcOnAThreadThatOutlivesTheLibrary(1, 0, {});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(WaitForExit(agent), 0);
}

// --- Handing the support folder to the console user ---

constexpr uid_t kTestUser = 65534;

// Runs only as root with no seat0 session, so the console user is the SUDO_UID each test sets.
class HookOwnership : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root; run as root to test the hand-over";
        // With a login manager's active seat0 session the console user is that
        // session's user, not the SUDO_UID the tests choose.
        if (std::filesystem::exists("/run/systemd/seats/seat0"))
            GTEST_SKIP() << "a login manager runs here: the console user is not the tests' to choose";
        // The layout has plain files at three depths, links pointing out of the tree, a link
        // looping back inside it, and a hard link whose other name lies outside.
        m_support = m_dir.File("data/Talvo/Ostrel4");
        m_outside = m_dir.File("outside");
        std::filesystem::create_directories(m_support + "/sub/deeper");
        std::filesystem::create_directories(m_outside + "/inner");
        kqtest::WriteFileBytes(m_support + "/a.txt", "a");
        kqtest::WriteFileBytes(m_support + "/sub/b.txt", "b");
        kqtest::WriteFileBytes(m_support + "/sub/deeper/c.txt", "c");
        kqtest::WriteFileBytes(m_outside + "/x.txt", "x");
        kqtest::WriteFileBytes(m_outside + "/inner/y.txt", "y");
        kqtest::WriteFileBytes(m_outside + "/shared.txt", "shared");
        std::filesystem::create_directory_symlink(m_outside, m_support + "/link-to-outside");
        std::filesystem::create_symlink(m_outside + "/x.txt", m_support + "/sub/link-to-outside-file");
        // A relative link back up to sub: a walk that followed it would loop, so it must be
        // changed as a link.
        std::filesystem::create_directory_symlink("../sub", m_support + "/sub/deeper/link-inside");
        // This gives shared.txt a link count of 2, which triggers the hard-link skip.
        std::filesystem::create_hard_link(m_outside + "/shared.txt", m_support + "/hard-link-to-outside");
        // Groups are left as they were: give one entry a group of its own.
        ASSERT_EQ(lchown((m_support + "/a.txt").c_str(), static_cast<uid_t>(-1), 4242), 0);
    }

    // XDG_DATA_HOME points at data, so the hook finds m_support directly; SUDO_UID picks uid
    // 65534.
    Environment Env() const { return { { "XDG_DATA_HOME", m_dir.File("data") }, { "SUDO_UID", std::to_string(kTestUser) } }; }

    // lstat, so a link's own owner is read, not its target's.
    static struct stat LinkStatus(const std::string& path)
    {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status;
    }

    // Every entry below `root`, `root` included, links as themselves.
    static std::vector<std::string> Tree(const std::string& root)
    {
        // recursive_directory_iterator does not follow directory links by default, so the links
        // are listed as entries and the outside tree is not.
        std::vector<std::string> paths { root };
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            paths.push_back(entry.path().string());
        return paths;
    }

    bool Logged(const HookRun& run, const std::string& line) const
    {
        return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
    }

    kqtest::TempDir m_dir;
    std::string m_support;
    std::string m_outside;
};

TEST_F(HookOwnership, PostPayloadEntriesGiveTheTreeToTheConsoleUserAndNothingOutside)
{
    // Both modes that hand over are checked in turn on the same tree.
    for (int32_t mode : { 0, 1 }) {
        SCOPED_TRACE(mode);
        // Back to root between the two modes, so each run does the work anew.
        for (const std::string& path : Tree(m_support))
            ASSERT_EQ(lchown(path.c_str(), 0, static_cast<gid_t>(-1)), 0);
        HookRun run = RunHookProc(2, mode, Env());
        ASSERT_EQ(run.result, 0);
        EXPECT_TRUE(Logged(run, "Logged in userid (65534)"));
        for (const std::string& path : Tree(m_support)) {
            if (path == m_support + "/hard-link-to-outside")
                continue;
            EXPECT_EQ(LinkStatus(path).st_uid, kTestUser) << path;
            EXPECT_TRUE(Logged(run, "Changed Owner of '" + path + "' to '65534'")) << path;
        }
        // Only the owner changes: a.txt keeps group 4242 and b.txt keeps root's group 0.
        EXPECT_EQ(LinkStatus(m_support + "/a.txt").st_gid, 4242u);
        EXPECT_EQ(LinkStatus(m_support + "/sub/b.txt").st_gid, 0u);
        // A file that also has a name outside the tree is left alone.
        EXPECT_EQ(LinkStatus(m_support + "/hard-link-to-outside").st_uid, 0u);
        EXPECT_TRUE(Logged(run, "Change Owner of '" + m_support + "/hard-link-to-outside' skipped: the file has other hard links"));
        // Nothing the links point to changed.
        for (const std::string& path : Tree(m_outside))
            EXPECT_EQ(LinkStatus(path).st_uid, 0u) << path;
        // No message names an outside path, which shows that the walk never went through a link.
        for (const std::string& line : run.lines)
            EXPECT_EQ(line.find(m_outside), std::string::npos) << line;
    }
}

TEST_F(HookOwnership, TheWalkIsDepthFirstWithEachFolderBeforeItsContents)
{
    HookRun run = RunHookProc(2, 0, Env());
    ASSERT_EQ(run.result, 0);
    auto position = [&](const std::string& path) {
        auto found = std::find(run.lines.begin(), run.lines.end(), "Changed Owner of '" + path + "' to '65534'");
        return found - run.lines.begin();
    };
    EXPECT_EQ(position(m_support), 2); // After the entry's message and the user.
    // A folder comes before what it holds, and everything it holds comes
    // before the next entry of its parent.
    std::vector<std::string> subTree = Tree(m_support + "/sub");
    // position is an index; a missing line gives lines.size(), which the EXPECT_LT below catches.
    long first = position(subTree.front());
    long last = first;
    for (const std::string& path : subTree) {
        // first - 1 because the comparison is strict: this checks position >= first, so sub comes
        // before what it holds.
        EXPECT_GT(position(path), first - 1) << path;
        EXPECT_LT(position(path), static_cast<long>(run.lines.size())) << path;
        last = std::max<long>(last, position(path));
    }
    // If every path of the subtree lies in a span exactly as long as the subtree, no other entry
    // falls between them. The six paths of sub (itself, b.txt, the file link, deeper, c.txt and
    // link-inside) must fill lines first to first + 5.
    EXPECT_EQ(last - first + 1, static_cast<long>(subTree.size()));
    EXPECT_LT(position(m_support + "/sub/deeper"), position(m_support + "/sub/deeper/c.txt"));
}

// Here the support folder is itself a link to outside; opening it as a subdirectory fails, so only
// the generic failure is logged.
TEST_F(HookOwnership, ASupportFolderThatIsALinkIsNotFollowed)
{
    std::filesystem::remove_all(m_support);
    std::filesystem::create_directory_symlink(m_outside, m_support);
    HookRun run = RunHookProc(2, 0, Env());
    EXPECT_EQ(run.result, 0);
    // No console-user line appears because the folder is opened, and refused, before ConsoleUser
    // runs.
    EXPECT_EQ(run.lines, (std::vector<std::string> { "In PostPayloadInstallProc", "Can't change owner for " + m_support }));
    for (const std::string& path : Tree(m_outside))
        EXPECT_EQ(LinkStatus(path).st_uid, 0u) << path;
    EXPECT_EQ(LinkStatus(m_support).st_uid, 0u);
}

TEST_F(HookOwnership, WithoutAConsoleUserNothingChanges)
{
    struct Case {
        const char* sudoUid;
        std::vector<std::string> extraLines;
    };
    const std::string unchanged = "No user is logged in at the console: owner of '" + m_support + "' left as it is";
    // An empty SUDO_UID counts as unset and logs no parse message. 65534x fails on its last
    // character and -1 on its sign. 4294967295 is UINT32_MAX, refused because chown reads it as
    // "no change".
    const Case cases[] = {
        { nullptr, { unchanged } },
        { "", { unchanged } },
        { "65534x", { "SUDO_UID '65534x' is not a user id", unchanged } },
        { "-1", { "SUDO_UID '-1' is not a user id", unchanged } },
        { "4294967295", { "SUDO_UID '4294967295' is not a user id", unchanged } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.sudoUid ? row.sudoUid : "(unset)");
        Environment environment { { "XDG_DATA_HOME", m_dir.File("data") } };
        if (row.sudoUid)
            environment["SUDO_UID"] = row.sudoUid;
        // Mode 1, reinstall; unlike the other tests, these runs must leave every owner at root.
        HookRun run = RunHookProc(2, 1, environment);
        EXPECT_EQ(run.result, 0);
        std::vector<std::string> expected { "In PostPayloadReinstallProc" };
        expected.insert(expected.end(), row.extraLines.begin(), row.extraLines.end());
        EXPECT_EQ(run.lines, expected);
        for (const std::string& path : Tree(m_support))
            EXPECT_EQ(LinkStatus(path).st_uid, 0u) << path;
    }
}

TEST_F(HookOwnership, TheSupportFolderIsFoundByTheXDGRule)
{
    // Under $HOME/.local/share when XDG_DATA_HOME is unset or not absolute.
    std::string home = m_dir.File("home");
    std::filesystem::create_directories(home + "/.local/share");
    std::filesystem::rename(m_dir.File("data/Talvo"), home + "/.local/share/Talvo");
    std::string support = home + "/.local/share/Talvo/Ostrel4";
    // Both the unset value and the relative value "data" must fall back to HOME/.local/share.
    for (std::optional<std::string> dataHome : { std::optional<std::string>(), std::optional<std::string>("data") }) {
        SCOPED_TRACE(dataHome.value_or("(unset)"));
        // Only the folder itself is reset each pass, since the checks read just its owner and
        // c.txt's log line.
        ASSERT_EQ(lchown(support.c_str(), 0, static_cast<gid_t>(-1)), 0);
        HookRun run = RunHookProc(2, 0, { { "HOME", home }, { "XDG_DATA_HOME", dataHome }, { "SUDO_UID", "65534" } });
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(Logged(run, "Changed Owner of '" + support + "/sub/deeper/c.txt' to '65534'"));
        EXPECT_EQ(LinkStatus(support).st_uid, kTestUser);
    }

    // Without HOME: the user database's home of the user running the hook.
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    std::string fromPasswd = std::string(self->pw_dir) + "/.local/share/Talvo/Ostrel4";
    if (std::filesystem::exists(fromPasswd))
        GTEST_SKIP() << fromPasswd << " exists: the hook would give it away";
    // No HOME and no XDG_DATA_HOME: the path comes from the user database's entry for the hook's
    // own user.
    HookRun fallback = RunHookProc(2, 0, { { "SUDO_UID", "65534" } });
    EXPECT_EQ(fallback.result, 0);
    EXPECT_EQ(fallback.lines,
        (std::vector<std::string> { "In PostPayloadInstallProc", "Directory '" + fromPasswd + "' doesn't exist" }));
}

}

namespace {

TEST(HookLog, MessagesAreCutAt511Characters)
{
    // A 600-character HOME makes the "doesn't exist" message longer than 512 bytes; such a folder
    // cannot exist, so the walk never starts.
    std::string home = "/nonexistent/" + std::string(600, 'h');
    HookRun run = RunHookProc(2, 0, { { "HOME", home } });
    EXPECT_EQ(run.result, 0);
    // Two lines: the entry message and the cut one.
    ASSERT_EQ(run.lines.size(), 2u);
    std::string whole = "Directory '" + home + "/.local/share/Talvo/Ostrel4' doesn't exist";
    // vsnprintf keeps 511 characters and the terminating null in the 512-byte buffer.
    EXPECT_EQ(run.lines[1], whole.substr(0, 511));
}

}
