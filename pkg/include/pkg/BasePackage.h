#pragma once

#include "pkg/IPackage.h"
#include "pkg/PkgPropertyMgr.h"

namespace pkg {

// State every package implementation shares: the file system, the policy
// values read at open, the XML reader, the properties and the flags.
// The file system and XML reader are borrowed and must outlive the package.
class BasePackage : public IPackage {
public:
    int checkConformance() override { return m_conformanceError; }
    bool isModified() override { return m_modified; }
    int getDefaultCompressionMethod() override { return m_defaultMethod; }
    void setDefaultCompressionMethod(int method) override;

protected:
    BasePackage(IPkgFileSystem* fileSystem, const IPkgPolicies* policies, IXMLParser* parser);
    ~BasePackage() override = default;

    IPkgFileSystem& fileSystem() { return *m_fileSystem; }
    IXMLParser& xmlParser() { return *m_xmlParser; }
    long mimetypePolicy() const { return m_mimetypePolicy; }

    PkgPropertyMgr m_properties;
    int m_defaultMethod;
    int m_conformanceError = 0;
    bool m_modified = false;

private:
    IPkgFileSystem* m_fileSystem;
    IXMLParser* m_xmlParser;
    long m_mimetypePolicy;
};

} // namespace pkg
