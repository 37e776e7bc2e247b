#pragma once
// A temporary folder for one test, removed with its content.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::pellum::test {

class TestFolder {
public:
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellum-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Writes `text` to the file at `relative`, making its folders.
    std::string Write(const std::string& relative, const std::string& text) const
    {
        std::filesystem::path file = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file.string();
    }

private:
    std::string m_path;
};

}
