/*
 * Hands out one process-wide recursive mutex, created on first use.
 */
#include "pkg/PkgMutualExclusion.h"

namespace pkg {

std::recursive_mutex& PkgMutualExclusion::mutex()
{
    static std::recursive_mutex instance;
    return instance;
}

} // namespace pkg
