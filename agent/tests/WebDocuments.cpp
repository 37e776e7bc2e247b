/*
 * Publishes documents for the test web servers by writing a .part file and renaming it into place,
 * and reads files that may not exist yet as empty text.
 */
#include "WebDocuments.h"

#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace kqtest {

void PublishDocument(const std::string& root, const std::string& path, const std::string& bytes)
{
    const std::string full = root + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    WriteFileBytes(full + ".part", bytes);
    // One counter shared by every call, so the Nth publication is dated N seconds ahead of now and
    // two publications within one second still differ.
    static std::atomic<int> publications { 0 };
    std::filesystem::last_write_time(full + ".part",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++publications));
    std::filesystem::rename(full + ".part", full);
}

std::string ReadFileOrEmpty(const std::string& path)
{
    try {
        return ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

}
