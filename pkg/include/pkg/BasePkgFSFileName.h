/*
 * Holds one file-system path as an IPkgFSFileName; the constructor and destructor are private, so
 * objects are made only through create() and destroyed only by release().
 */
#pragma once

#include <string>

#include "pkg/IPkgFileSystem.h"

namespace pkg {

class BasePkgFSFileName final : public IPkgFSFileName {
public:
    static SPRefType<IPkgFSFileName> create(std::string path);

    void release() override { delete this; }
    const std::string& getPath() const override { return m_path; }

private:
    explicit BasePkgFSFileName(std::string path) : m_path(std::move(path)) {}
    ~BasePkgFSFileName() override = default;

    std::string m_path;
};

} // namespace pkg
