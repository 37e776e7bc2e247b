/*
 * Reports the operating system name as a fixed constant string.
 */
#include <kqfoundation/system/KQSystem.h>

#include <kqfoundation/data/IKQString.h>

namespace kqfoundation::system {

data::IKQString* KQSystem::OperatingSystem()
{
    return KQSTR("linux");
}

}
