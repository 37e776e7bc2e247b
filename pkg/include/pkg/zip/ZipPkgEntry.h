#pragma once

#include <memory>
#include <string>

#include "pkg/BasePkgEntry.h"

namespace pkg::zip {

class ZipPackage;

// An entry of a ZIP package: a view of the record its package holds under
// the entry's key. Keeps the package alive.
class ZipPkgEntry : public BasePkgEntry, public std::enable_shared_from_this<ZipPkgEntry> {
public:
    void release() override { delete this; }

    int getEntryType() const override;
    std::string getName() const override;
    SPRefType<IPkgFile> toFile() override;
    SPRefType<IPkgDirectory> toDirectory() override;
    SPRefType<IPackage> getPackage() const override;
    void remove() override;
    int getCompressionMethod() const override;
    void setCompressionMethod(int method) override;
    bool getProperty(int name, std::string& value) const override;
    void setProperty(int name, const std::string& value) override;
    bool isSymbolicLink() const override;
    unsigned getUnixMode() const override;
    void setUnixMode(unsigned mode) override;

protected:
    ZipPkgEntry(SPRefType<ZipPackage> package, std::string key);
    ~ZipPkgEntry() override = default;

    SPRefType<ZipPackage> m_package;
};

} // namespace pkg::zip
