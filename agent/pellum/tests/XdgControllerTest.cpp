/*
 * Tests the controller against entries written into m_data: how applications are listed and
 * resolved to program paths, and when they count as installed. It also checks that a launch runs
 * detached, in the entry's folder, with the caller's words, and that failed starts return false.
 */
#include "ControllerFixture.h"
#include "Processes.h"

using namespace ostrel::pellum;
using ostrel::pellum::test::XdgControllerTest;

namespace {

TEST_F(XdgControllerTest, ListsPathsAndInstalledState)
{
    m_data.Write("applications/b.Tool.desktop", "[Desktop Entry]\nType=Application\nExec=" + m_app + " %F\n");
    m_data.Write("applications/a.Missing.desktop", "[Desktop Entry]\nType=Application\nExec=/nonexistent/app\n");
    // Both entries are listed in name order, a.Missing before b.Tool, even the one whose program
    // is missing. An index past the end measures 0.
    ASSERT_EQ(m_controller->GetSpecifierCount(), 2u);
    EXPECT_EQ(Specifier(0), "a.Missing.desktop");
    EXPECT_EQ(Specifier(1), "b.Tool.desktop");
    EXPECT_EQ(m_controller->GetSpecifierSize(2), 0u);
    EXPECT_EQ(Path("b.Tool.desktop"), m_app);
    // An entry whose Exec program does not exist and an unknown entry both resolve to no path, so
    // neither is installed or launchable.
    EXPECT_EQ(m_controller->GetAppPathSize("a.Missing.desktop"), 0u);
    EXPECT_EQ(m_controller->GetAppPathSize("unknown.desktop"), 0u);
    EXPECT_TRUE(m_controller->IsAppInstalled("b.Tool.desktop"));
    EXPECT_FALSE(m_controller->IsAppInstalled("a.Missing.desktop"));
    EXPECT_FALSE(m_controller->IsAppInstalled("unknown.desktop"));
    EXPECT_FALSE(m_controller->LaunchApp("a.Missing.desktop", false, ""));
    EXPECT_FALSE(m_controller->LaunchApp("unknown.desktop", true, ""));
    // A path query answers what its size query measured.
    unsigned long size = m_controller->GetAppPathSize("b.Tool.desktop");
    std::filesystem::remove(m_data.Path() + "/applications/b.Tool.desktop");
    std::unique_ptr<char[]> buffer(new char[size]);
    m_controller->GetAppPath("b.Tool.desktop", buffer.get());
    EXPECT_EQ(std::string(buffer.get()), m_app);
    EXPECT_FALSE(m_controller->IsAppInstalled("b.Tool.desktop"));
}

TEST_F(XdgControllerTest, LaunchedApplicationsRunDetachedWithTheCommandLineWords)
{
    std::string report = m_bin.Path() + "/report";
    // The report path is the program's first argument. %i with no Icon key expands to nothing
    // inside its word, leaving "--icon=". %U takes both words, and the quoted one stays a single
    // word.
    m_data.Write("applications/Tool.desktop",
        "[Desktop Entry]\nType=Application\nExec=" + m_app + " " + report + " --icon=%i %U\nPath=" + m_bin.Path() + "\n");
    EXPECT_FALSE(m_controller->IsAppRunning("Tool.desktop"));
    EXPECT_EQ(m_controller->GetProcessId("Tool.desktop"), -1);
    ASSERT_TRUE(m_controller->LaunchApp("Tool.desktop", true, "/first \"/second word\""));
    std::vector<std::string> lines = WaitForReport(report);
    // Four lines are expected; index 0 is not checked here.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "--icon=");
    EXPECT_EQ(lines[2], "/first");
    EXPECT_EQ(lines[3], "/second word");
    pid_t pid = m_launched.back();
    EXPECT_TRUE(m_controller->IsAppRunning("Tool.desktop"));
    EXPECT_EQ(m_controller->GetProcessId("Tool.desktop"), pid);
    EXPECT_TRUE(m_controller->IsAppRunningByName("fixture-app"));
    // Not a child of ours, in a session of its own, in the entry's folder.
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string(),
        std::filesystem::canonical(m_bin.Path()).string());
    ::kill(pid, SIGTERM);
    bool ended = false;
    // After SIGTERM, IsAppRunning is polled up to 500 times, 10 ms apart, until it reports the
    // process gone.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = !m_controller->IsAppRunning("Tool.desktop");
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
}

TEST_F(XdgControllerTest, AFailedStartIsReported)
{
    EXPECT_FALSE(platform::LaunchDetached("/nonexistent/program", { "program" }, ""));
    // A folder is not a program that can be started, so this start fails too.
    EXPECT_FALSE(platform::LaunchDetached(m_data.Path(), { "folder" }, ""));
    // TryExec's program is there, Exec's is not: not installed, not launched.
    m_data.Write("applications/Odd.desktop", "[Desktop Entry]\nType=Application\nTryExec=" + m_app + "\nExec=/nonexistent/x\n");
    EXPECT_FALSE(m_controller->IsAppInstalled("Odd.desktop"));
    EXPECT_FALSE(m_controller->LaunchApp("Odd.desktop", false, ""));
    // A working folder that cannot be entered fails the start.
    EXPECT_FALSE(platform::LaunchDetached(m_app, { "fixture-app" }, "/nonexistent"));
    EXPECT_FALSE(m_controller->IsAppRunningByName("no-such-program-name"));
}

}
