/*
 * Sets up a package's collaborators, using the shared file system and XML parser instances when
 * the caller passes null, and leaving the mimetype policy at zero when no policies are given.
 */
#include "pkg/BasePackage.h"

#include "pkg/BasePkgFileSystem.h"
#include "pkg/IPkgPolicies.h"
#include "pkg/LibXml2Parser.h"

namespace pkg {

BasePackage::BasePackage(IPkgFileSystem* fileSystem, const IPkgPolicies* policies, IXMLParser* parser)
    : m_defaultMethod(kPkgMethodDeflated),
      m_fileSystem(fileSystem ? fileSystem : &BasePkgFileSystem::instance()),
      m_xmlParser(parser ? parser : &LibXml2Parser::instance()),
      m_mimetypePolicy(policies ? policies->getPolicy(kPolicyMimetype) : 0)
{
}

void BasePackage::setDefaultCompressionMethod(int method)
{
    m_defaultMethod = method;
}

} // namespace pkg
