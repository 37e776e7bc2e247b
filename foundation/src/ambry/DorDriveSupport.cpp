/*
 * Builds the per-user paths for Dor drive support. The control pipe, the pipe and the instance
 * lock all live in one runtime directory as "word-user" names, the lock adding ".lock". The agent
 * executable is bin/ostrel under OSTREL_HOME or the build-time install prefix.
 */
#include <kqfoundation/ambry/IKQDriveSupport.h>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/PosixError.h>

#ifndef OSTREL_INSTALL_PREFIX
#error "OSTREL_INSTALL_PREFIX names the install prefix the agent is found under"
#endif

namespace kqfoundation::ambry {

namespace {

// A variable counts as set when it is not empty.
data::IKQString* Variable(data::IKQString* name)
{
    // Unset and empty are treated alike, both giving null.
    data::IKQString* value = system::IKQEnvironment::Instance()->Get(name, nullptr);
    return value && !value->IsEmpty() ? value : nullptr;
}

}

IKQDriveSupport* IKQDriveSupport::GetDorInstance()
{
    return KQAutoRelease(new DorDriveSupport());
}

data::IKQString* DorDriveSupport::RuntimeDirectory()
{
    // Order: OSTREL_RUNTIME_DIR if non-empty, used without checking; else XDG_RUNTIME_DIR if it is
    // an existing directory; else /tmp.
    if (data::IKQString* configured = Variable(KQSTR("OSTREL_RUNTIME_DIR")))
        return configured;
    data::IKQString* session = Variable(KQSTR("XDG_RUNTIME_DIR"));
    try {
        if (session && io::IKQFile::IsDirectory(session))
            return session;
    } catch (const system::KQSysError&) {
        // Unreachable (a parent we may not search, say): not a usable directory.
    }
    return KQSTR("/tmp");
}

data::IKQString* DorDriveSupport::NameInRuntimeDirectory(const char* word)
{
    // Word "pipe" and user "user1" give "pipe-user1" inside the runtime directory.
    data::IKQString* leaf = data::IKQString::Format("%s-%@", word, system::IKQEnvironment::Instance()->UserName());
    return io::IKQPath::Concat(RuntimeDirectory(), leaf);
}

data::IKQString* DorDriveSupport::CtrlPipeName()
{
    return NameInRuntimeDirectory(kCtrlPipeWord);
}

data::IKQString* DorDriveSupport::InstanceLockName()
{
    return data::IKQString::Format("%@.lock", NameInRuntimeDirectory(kInstanceWord));
}

data::IKQString* DorDriveSupport::PipeName()
{
    return NameInRuntimeDirectory(kPipeWord);
}

data::IKQString* DorDriveSupport::AgentExecutable()
{
    data::IKQString* home = Variable(KQSTR("OSTREL_HOME"));
    // An empty OSTREL_HOME counts as unset, so the install prefix is used.
    if (!home)
        home = data::IKQString::UTF8String(OSTREL_INSTALL_PREFIX);
    return io::IKQPath::Concat(home, KQSTR("bin/ostrel"));
}

}
