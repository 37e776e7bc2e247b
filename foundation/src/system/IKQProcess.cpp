/*
 * Starts a program detached from the caller, building a null-terminated argv from the executable
 * and a list of string arguments, and passes fork handlers on to the platform layer.
 */
#include <kqfoundation/system/IKQProcess.h>

#include <cerrno>
#include <vector>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/system/PosixError.h>

#include "../../platform/Files.h"
#include "../../platform/Processes.h"

namespace kqfoundation::system {

int IKQProcess::Detach(data::IKQString* executable, data::IKQList* arguments)
{
    base::KQAssert::CheckNotNull(executable);
    base::AutoReleasePoolScope pool; // The argument texts live in pool memory until the fork is done.
    int32_t count = arguments ? arguments->Count() : 0;
    std::vector<char*> argv;
    // One extra slot is for the program name and one for the terminating null.
    argv.reserve(static_cast<std::size_t>(count) + 2);
    const char* program = executable->UTF8String();
    argv.push_back(const_cast<char*>(program));
    for (int32_t i = 0; i < count; ++i) {
        IKQType* element = arguments->Get(i);
        auto* argument = KQCast<data::IKQString>(element);
        // Every list element must be a string; anything else throws KQBadCast naming the element.
        if (!argument)
            base::KQBadCast::Throw(typeid(data::IKQString), element);
        argv.push_back(const_cast<char*>(argument->UTF8String()));
    }
    argv.push_back(nullptr);

    platform::SysResult<platform::FileStatus> status = platform::StatPath(program);
    // A failed stat and a non-regular file are both reported as EACCES, whatever error stat itself
    // returned.
    if (!status.ok() || status.value.kind != platform::FileKind::kRegular)
        PosixError::Throw(EACCES, "Invalid executable: %s", program);
    platform::SysResult<int> exit = platform::StartDetached(argv.data());
    if (!exit.ok())
        PosixError::Throw(exit.call, exit.error);
    // Returns the value StartDetached produced.
    return exit.value;
}

}

namespace kqfoundation::system {

void IKQProcess::RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    // The three handlers are forwarded unchanged.
    platform::RunAroundFork(prepare, parent, child);
}

}
