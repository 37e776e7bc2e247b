#pragma once

#include <cstdint>
#include <string>

#include "pkg/IPkgFileSystem.h"

namespace pkg {

// The process-wide file system. Temporary files go to the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) plus "TemporaryItems", made when missing.
// Their names are "zpk" + five hexadecimal digits of the process id + four of
// a rotated, salted counter, so that concurrent processes do not collide; a
// name that exists already is skipped (files are created exclusively).
// Thread-safe.
class BasePkgFileSystem : public IPkgFileSystem {
public:
    static BasePkgFileSystem& instance();

    SPRefType<IPkgFSFileName> makeFileName(const std::string& path) override;
    SPRefType<IPkgFSFile> openFile(SPRefType<IPkgFSFileName> name, std::ios::openmode mode) override;
    SPRefType<IPkgFSFile> createTempFile() override;
    std::string getTempFolder() override;
    bool fileExists(const std::string& path) override;
    bool isDirectory(const std::string& path) override;
    void renameFile(const std::string& from, const std::string& to) override;
    void removeFile(const std::string& path) override;

    // The next temporary path (the folder, a separator and the name), empty
    // without a usable folder. Advances the counter.
    std::string nextTempPath();

protected:
    BasePkgFileSystem();
    ~BasePkgFileSystem() override = default;

private:
    std::uint32_t m_processId;
    std::uint16_t m_counter;
    std::uint16_t m_salt;
};

} // namespace pkg
