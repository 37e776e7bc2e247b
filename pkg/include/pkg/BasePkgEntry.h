#pragma once

#include <string>

#include "pkg/IPkgEntry.h"
#include "pkg/IPkgFile.h"

namespace pkg {

// Common part of entries: the lookup key (the path without a leading "/";
// directories end with "/", the root is empty) and path resolution.
class BasePkgEntry : public virtual IPkgEntry {
public:
    std::string resolvePath(const std::string& path) const override;
    const std::string& key() const { return m_key; }

protected:
    explicit BasePkgEntry(std::string key) : m_key(std::move(key)) {}
    ~BasePkgEntry() override = default;

    // The folder relative paths start from: a directory itself, a file's parent.
    std::string baseFolder() const;

private:
    std::string m_key;
};

// Common part of files: the 32-bit size view of the 64-bit size.
class BasePkgFile : public IPkgFile {
public:
    unsigned getSize() const override;

protected:
    ~BasePkgFile() override = default;
};

} // namespace pkg
