#include "ScratchMount.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>

namespace kqtest {

namespace {

std::string Reason(const char* call, const std::string& folder)
{
    return std::string(call) + "('" + folder + "'): " + std::strerror(errno);
}

std::string SizeOption(std::uint64_t bytes)
{
    return "size=" + std::to_string(bytes) + ",mode=0755";
}

}

std::unique_ptr<ScratchMount> ScratchMount::Tmpfs(const std::string& folder, std::uint64_t bytes, std::string& whyNot)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, SizeOption(bytes).c_str()) != 0) {
        whyNot = Reason("mount tmpfs", folder);
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(folder));
}

std::unique_ptr<ScratchMount> ScratchMount::ReadOnlyBind(const std::string& folder, std::string& whyNot)
{
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        whyNot = Reason("mount --bind", folder);
        return nullptr;
    }
    // From here on the object owns the mount: it goes away even when the
    // remount fails.
    std::unique_ptr<ScratchMount> bound(new ScratchMount(folder));
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        whyNot = Reason("remount read-only", folder);
        return nullptr;
    }
    return bound;
}

ScratchMount::~ScratchMount()
{
    // A file still open below it (a process the test ended may not have
    // been reaped) makes it busy: detach it then, so it never outlives the test.
    if (::umount2(m_folder.c_str(), 0) != 0)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

bool ScratchMount::Resize(std::uint64_t bytes)
{
    const std::string size = "size=" + std::to_string(bytes);
    return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, size.c_str()) == 0;
}

bool ScratchMount::MakeWritable()
{
    return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
}

}
