/*
 * Checks the process-wide environment object against what the operating system reports directly:
 * /proc/self for arguments and the executable, getenv and environ for variables, realpath,
 * getpwuid and the real stdout descriptor. Each test gets its pool from the fixture and talks to
 * the one shared instance held in m_environment. Each test undoes its own changes to variables,
 * the working directory or the standard streams: ScopedVariable restores variables, the directory
 * is set back, and stdout is re-pointed through a saved descriptor. The XDG test walks a table of
 * variable combinations through one GetAppDataDirectory call per row.
 */
#include "TestSupport.h"
#include "system/ScopedVariable.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/KQSystem.h>

using namespace kqfoundation;
using namespace kqfoundation::system;
using kqtest::ScopedVariable;
using kqtest::Text;

namespace {

class EnvironmentTest : public kqtest::PoolTest {
protected:
    // Fetched once per fixture object; InstanceIsOneImmortalObject checks that a second call
    // returns this same pointer.
    IKQEnvironment* m_environment = IKQEnvironment::Instance();
};

// Wraps a std::string as a library string built from its UTF-8 bytes, for text that is not a
// literal KQSTR can take.
data::IKQString* S(const std::string& text)
{
    return data::IKQString::UTF8String(text.c_str());
}

// Reads the kernel's copy of this process's arguments, where each argument ends in a NUL byte. For
// example, the bytes "a\0bc\0" give {"a", "bc"}: start 0 finds end 1, start 2 finds end 4, and
// start 5 ends the loop.
std::vector<std::string> CommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

TEST_F(EnvironmentTest, InstanceIsOneImmortalObject)
{
    EXPECT_EQ(IKQEnvironment::Instance(), m_environment);
    EXPECT_TRUE(m_environment->IsImmortal());
    EXPECT_EQ(m_environment->ProcessId(), static_cast<int>(getpid()));
}

TEST_F(EnvironmentTest, ProcessArgumentsAreTheCommandLineBuiltOnce)
{
    data::IKQList* arguments = m_environment->ProcessArguments();
    std::vector<std::string> expected = CommandLine();
    ASSERT_EQ(arguments->Count(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < arguments->Count(); ++i)
        EXPECT_EQ(Text(static_cast<data::IKQString*>(arguments->Get(i))), expected[i]);
    // A second call returning the same list pointer shows the list is built once and kept.
    EXPECT_EQ(m_environment->ProcessArguments(), arguments);
}

TEST_F(EnvironmentTest, MainExecutableIsTheRunningProgram)
{
    char resolved[PATH_MAX];
    // realpath resolves the /proc/self/exe link to a canonical path, so the expected value has no
    // symlinks in it.
    ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
    EXPECT_EQ(Text(m_environment->MainExecutable()), resolved);
}

TEST_F(EnvironmentTest, VariablesRoundTripAsUTF8AndUnsetWithNull)
{
    // Without a value the guard only records the current state, and it restores or removes the
    // variable when the test ends.
    ScopedVariable guard("KQTEST_VARIABLE");
    // The value holds a two-byte UTF-8 character, spaces and an equals sign, so the round trip
    // covers both non-ASCII bytes and an '=' inside a value.
    m_environment->Set(KQSTR("KQTEST_VARIABLE"), S("v\xC3\xA4rde = 1"));
    EXPECT_STREQ(std::getenv("KQTEST_VARIABLE"), "v\xC3\xA4rde = 1");
    EXPECT_EQ(Text(m_environment->Get(KQSTR("KQTEST_VARIABLE"), nullptr)), "v\xC3\xA4rde = 1");

    // Setting null removes the variable rather than storing an empty string, so both getenv and
    // Get then see nothing.
    m_environment->Set(KQSTR("KQTEST_VARIABLE"), nullptr);
    EXPECT_EQ(std::getenv("KQTEST_VARIABLE"), nullptr);
    EXPECT_EQ(m_environment->Get(KQSTR("KQTEST_VARIABLE"), nullptr), nullptr);
    // The second argument is the default returned for a missing variable, and the same pointer
    // comes back.
    EXPECT_EQ(m_environment->Get(KQSTR("KQTEST_VARIABLE"), KQSTR("fallback")), KQSTR("fallback"));

    kqtest::MessageOf<base::KQNullPtr>([&] { m_environment->Get(nullptr, nullptr); });
    kqtest::MessageOf<base::KQNullPtr>([&] { m_environment->Set(nullptr, KQSTR("x")); });
    // An empty name reaches setenv, which fails with EINVAL (22); the message quotes the name, the
    // value and the errno text.
    EXPECT_EQ(kqtest::MessageOf<KQSysError>([&] { m_environment->Set(KQSTR(""), KQSTR("x")); }),
        "setenv('', 'x') failed <22: Invalid argument>");
}

TEST_F(EnvironmentTest, SnapshotSplitsEachEntryAtTheFirstEquals)
{
    // The value itself contains '=', so splitting at any later '=' would cut it; the expected
    // value is the whole "a=b=c".
    ScopedVariable guard("KQTEST_SNAPSHOT", "a=b=c");
    data::IKQMap* snapshot = m_environment->Snapshot();
    EXPECT_EQ(Text(static_cast<data::IKQString*>(snapshot->Get(KQSTR("KQTEST_SNAPSHOT")))), "a=b=c");
    int entries = 0;
    for (char** entry = environ; *entry; ++entry)
        ++entries;
    // Counting the entries of environ checks that no entry is dropped and none is split into extra
    // keys.
    EXPECT_EQ(snapshot->Count(), entries);
}

TEST_F(EnvironmentTest, WorkingDirectoryFollowsSetWorkingDirectory)
{
    kqtest::TempDir dir;
    char resolved[PATH_MAX];
    // The temp path may pass through a symlink, so the expected value is its resolved form, which
    // is what the working directory reports after chdir.
    ASSERT_NE(realpath(dir.Path().c_str(), resolved), nullptr);
    std::string before = Text(m_environment->WorkingDirectory());
    m_environment->SetWorkingDirectory(S(dir.Path()));
    std::string inside = Text(m_environment->WorkingDirectory());
    // The directory is restored before any expectation, so a failing check cannot leave the
    // process inside a directory that is removed when dir goes out of scope.
    m_environment->SetWorkingDirectory(S(before));
    EXPECT_EQ(inside, resolved);
    EXPECT_EQ(Text(m_environment->WorkingDirectory()), before);
    // A missing directory makes chdir fail with ENOENT, which maps to the file-not-found
    // exception.
    std::string message = kqtest::MessageOf<io::KQFileNotFound>([&] { m_environment->SetWorkingDirectory(S(dir.File("missing"))); });
    EXPECT_EQ(message, "chdir('" + dir.File("missing") + "') failed <2: No such file or directory>");
}

TEST_F(EnvironmentTest, TempDirectoryIsTMPDIROrTmp)
{
    // This only records TMPDIR; the explicit Unset makes the default path testable even where
    // TMPDIR is set.
    ScopedVariable tmpdir("TMPDIR");
    tmpdir.Unset();
    EXPECT_EQ(Text(m_environment->TempDirectory()), "/tmp");
    // The second call sees the new setting, so the value is read on each call rather than cached.
    tmpdir.Set("/var/tmp/mine");
    EXPECT_EQ(Text(m_environment->TempDirectory()), "/var/tmp/mine");
    EXPECT_EQ(Text(m_environment->NullDevice()), "/dev/null");
}

TEST_F(EnvironmentTest, UserNameAndHomeComeFromTheUserDatabase)
{
    // getpwuid looks up the real user id in the user database; the environment's answers must
    // match its name and directory fields.
    passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Text(m_environment->UserName()), user->pw_name);
    EXPECT_EQ(Text(m_environment->UserHome()), user->pw_dir);
}

TEST_F(EnvironmentTest, AppDataDirectoryFollowsTheXDGRule)
{
    ScopedVariable dataHome("XDG_DATA_HOME");
    ScopedVariable homeVariable("HOME");
    // The user database's home, used only when HOME is unset.
    homeVariable.Unset();
    std::string passwdHome = Text(m_environment->UserHome());
    // The variable's value must differ from the database home, or rows that expect HOME to win
    // could pass by accident.
    ASSERT_NE(passwdHome, "/home/from-variable");
    // The rows show the rule: an unset, empty or relative XDG_DATA_HOME gives HOME/.local/share,
    // while an absolute one is used as is, and a trailing slash is not doubled when sub is
    // appended. An empty or unset HOME falls back to the database home.
    struct Row {
        const char* dataHome; // null: unset
        const char* home; // null: unset
        data::IKQString* sub;
        std::string expected;
    } rows[] = {
        { nullptr, "/home/from-variable", nullptr, "/home/from-variable/.local/share" },
        { nullptr, "/home/from-variable", KQSTR("Talvo/Ostrel4"), "/home/from-variable/.local/share/Talvo/Ostrel4" },
        { "", "/home/from-variable", KQSTR("Talvo"), "/home/from-variable/.local/share/Talvo" },
        { "relative/data", "/home/from-variable", nullptr, "/home/from-variable/.local/share" },
        { "/srv/data", "/home/from-variable", nullptr, "/srv/data" },
        { "/srv/data/", nullptr, KQSTR("Talvo/Ostrel4"), "/srv/data/Talvo/Ostrel4" },
        { nullptr, nullptr, nullptr, passwdHome + "/.local/share" },
        { nullptr, "", KQSTR("Talvo"), passwdHome + "/.local/share/Talvo" },
    };
    for (const Row& row : rows) {
        if (row.dataHome)
            dataHome.Set(row.dataHome);
        else
            dataHome.Unset();
        if (row.home)
            homeVariable.Set(row.home);
        else
            homeVariable.Unset();
        // The streamed text names the row's settings, so a failing row can be identified.
        EXPECT_EQ(Text(m_environment->GetAppDataDirectory(row.sub)), row.expected)
            << (row.dataHome ? row.dataHome : "unset") << ", HOME " << (row.home ? row.home : "unset");
    }
}

TEST_F(EnvironmentTest, RedirectPointsAStandardStreamAtAFile)
{
    kqtest::TempDir dir;
    // Flushing first keeps text already buffered for the terminal out of the file.
    fflush(stdout);
    // A copy of descriptor 1 lets the test put stdout back afterwards; the dup2 below replaces
    // whatever the redirect left on descriptor 1.
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    m_environment->RedirectStdOutput(S(dir.File("out.txt")), KQSTR("w"));
    printf("redirected line\n");
    // The line must be flushed while descriptor 1 still points at the file, or it would go to the
    // restored terminal.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(kqtest::ReadFileBytes(dir.File("out.txt")), "redirected line\n");
}

TEST_F(EnvironmentTest, AFailedRedirectLeavesTheStreamAsItWas)
{
    kqtest::TempDir dir;
    // The parent directories do not exist, so freopen cannot create the file.
    std::string missing = dir.File("no/such/file");
    std::string message = kqtest::MessageOf<io::KQFileNotFound>([&] { m_environment->RedirectStdError(S(missing), KQSTR("a")); });
    EXPECT_EQ(message, "freopen('" + missing + "', 'a', stderr) failed <2: No such file or directory>");
    // After the failure, descriptor 2 must still be open, stderr must still accept writes, and it
    // must still use descriptor 2.
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    EXPECT_NE(fputs("", stderr), EOF);
    EXPECT_EQ(fileno(stderr), 2);
    // A null path and a null mode are each rejected.
    kqtest::MessageOf<base::KQNullPtr>([&] { m_environment->RedirectStdInput(nullptr, KQSTR("r")); });
    kqtest::MessageOf<base::KQNullPtr>([&] { m_environment->RedirectStdInput(KQSTR("/dev/null"), nullptr); });
}

TEST(KQSystemTest, OperatingSystemIsLinux)
{
    // A plain TEST has no fixture pool, so it opens one for the string that OperatingSystem
    // returns.
    base::AutoReleasePoolScope pool;
    EXPECT_EQ(Text(KQSystem::OperatingSystem()), KQSystem::kOS_Linux);
    EXPECT_STREQ(KQSystem::kOS_MacOSX, "macosx");
    EXPECT_STREQ(KQSystem::kARCH_x86_64, "x86_64");
}

}
