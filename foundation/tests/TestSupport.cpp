#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kqtest {

using namespace kqfoundation;

std::string Text(data::IKQString* string)
{
    if (!string)
        return "<null>";
    base::AutoReleasePoolScope pool;
    return string->UTF8String();
}

std::string Describe(IKQType* object)
{
    base::AutoReleasePoolScope pool;
    return Text(object->ToString());
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kqtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}
