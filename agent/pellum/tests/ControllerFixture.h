#pragma once
// The controller as the agent gets it (from the built library, by the
// factory's exported name), with a data folder of its own and the stand-in
// application copied to a folder of programs.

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
#include <string>
#include <thread>
#include <vector>

#include <talvo/pellum/api/IPellumController.h>

#include "TestFolder.h"

namespace ostrel::pellum::test {

using talvo::pellum::api::IPellumController;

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

}
