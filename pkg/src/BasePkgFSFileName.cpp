/*
 * Creates reference-counted file-name objects that hold a path.
 */
#include "pkg/BasePkgFSFileName.h"

namespace pkg {

SPRefType<IPkgFSFileName> BasePkgFSFileName::create(std::string path)
{
    return adoptRef<IPkgFSFileName>(new BasePkgFSFileName(std::move(path)));
}

} // namespace pkg
