#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <talvo/pellum/api/IPellumController.h>

#include "Processes.h"
#include "TestFolder.h"

using namespace ostrel::pellum;
using ostrel::pellum::test::TestFolder;
using talvo::pellum::api::IPellumController;

namespace {

// The controller as the agent gets it: from the built library, by the factory's exported name.
class XdgControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_library = ::dlopen(PELLUM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto factory = reinterpret_cast<IPellumController* (*)(const char*, const char*)>(
            ::dlsym(m_library, talvo::pellum::api::kCreateSymbol));
        ASSERT_NE(factory, nullptr) << "the factory is not exported under its name";
        m_controller.reset(factory(talvo::pellum::api::kControllerVersion, ""));
        ASSERT_NE(m_controller, nullptr);
        ::setenv("XDG_DATA_HOME", m_data.Path().c_str(), 1);
        ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
        m_app = m_bin.Path() + "/fixture-app";
        std::filesystem::copy_file(PELLUM_FIXTURE_APP, m_app);
        std::filesystem::permissions(m_app, std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        for (pid_t pid : m_launched)
            ::kill(pid, SIGKILL);
        m_controller.reset();
        // The library stays loaded, as in the agent.
    }

    std::string Specifier(unsigned long index)
    {
        unsigned long size = m_controller->GetSpecifierSize(index);
        std::unique_ptr<char[]> buffer(new char[size]);
        m_controller->GetSpecifier(index, buffer.get());
        EXPECT_EQ(std::strlen(buffer.get()) + 1, size);
        return buffer.get();
    }
    std::string Path(const char* specifier)
    {
        unsigned long size = m_controller->GetAppPathSize(specifier);
        if (size < 2)
            return {};
        std::unique_ptr<char[]> buffer(new char[size]);
        m_controller->GetAppPath(specifier, buffer.get());
        EXPECT_EQ(std::strlen(buffer.get()) + 1, size);
        return buffer.get();
    }
    // The report the fixture application writes: its pid, then its arguments.
    std::vector<std::string> WaitForReport(const std::string& file)
    {
        for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (!lines.empty())
            m_launched.push_back(static_cast<pid_t>(std::stol(lines.front())));
        return lines;
    }

    void* m_library = nullptr;
    std::unique_ptr<IPellumController> m_controller;
    TestFolder m_data;
    TestFolder m_bin;
    std::string m_app;
    std::vector<pid_t> m_launched;
};

TEST_F(XdgControllerTest, ListsPathsAndInstalledState)
{
    m_data.Write("applications/b.Tool.desktop", "[Desktop Entry]\nType=Application\nExec=" + m_app + " %F\n");
    m_data.Write("applications/a.Missing.desktop", "[Desktop Entry]\nType=Application\nExec=/nonexistent/app\n");
    ASSERT_EQ(m_controller->GetSpecifierCount(), 2u);
    EXPECT_EQ(Specifier(0), "a.Missing.desktop");
    EXPECT_EQ(Specifier(1), "b.Tool.desktop");
    EXPECT_EQ(m_controller->GetSpecifierSize(2), 0u);
    EXPECT_EQ(Path("b.Tool.desktop"), m_app);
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
    m_data.Write("applications/Tool.desktop",
        "[Desktop Entry]\nType=Application\nExec=" + m_app + " " + report + " --icon=%i %U\nPath=" + m_bin.Path() + "\n");
    EXPECT_FALSE(m_controller->IsAppRunning("Tool.desktop"));
    EXPECT_EQ(m_controller->GetProcessId("Tool.desktop"), -1);
    ASSERT_TRUE(m_controller->LaunchApp("Tool.desktop", true, "first \"second word\""));
    std::vector<std::string> lines = WaitForReport(report);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "--icon=");
    EXPECT_EQ(lines[2], "first");
    EXPECT_EQ(lines[3], "second word");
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
    EXPECT_FALSE(platform::LaunchDetached(m_data.Path(), { "folder" }, ""));
    // An Exec whose program is gone after the installed check fails too.
    m_data.Write("applications/Odd.desktop", "[Desktop Entry]\nType=Application\nTryExec=" + m_app + "\nExec=/nonexistent/x\n");
    EXPECT_TRUE(m_controller->IsAppInstalled("Odd.desktop"));
    EXPECT_FALSE(m_controller->LaunchApp("Odd.desktop", false, ""));
    EXPECT_FALSE(m_controller->IsAppRunningByName("no-such-program-name"));
}

}
