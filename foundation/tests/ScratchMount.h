#pragma once
// File systems a test mounts for itself (the suite runs as root): a small
// tmpfs to fill, a folder bound onto itself read-only. Each is unmounted
// when its object goes away, whatever the test's outcome; so declare it
// after the temporary folder it lives in. Depends on nothing but the C
// library, so that every test executable can use it.

#include <cstdint>
#include <memory>
#include <string>

namespace kqtest {

class ScratchMount {
public:
    // A tmpfs of `bytes` at `folder` (made when missing). Null, with the
    // reason in `whyNot`, when this process may not mount.
    static std::unique_ptr<ScratchMount> Tmpfs(const std::string& folder, std::uint64_t bytes, std::string& whyNot);
    // `folder` bound onto itself and made read-only; null as above.
    static std::unique_ptr<ScratchMount> ReadOnlyBind(const std::string& folder, std::string& whyNot);

    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // A tmpfs takes another size, its files kept; true on success.
    bool Resize(std::uint64_t bytes);
    // A read-only bind becomes writable; true on success.
    bool MakeWritable();
    const std::string& Folder() const { return m_folder; }

private:
    explicit ScratchMount(std::string folder) : m_folder(std::move(folder)) { }

    std::string m_folder;
};

}
