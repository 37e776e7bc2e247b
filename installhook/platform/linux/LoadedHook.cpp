/*
 * Loads the hook library with dlopen, resolves its three entry points by name, and looks up a
 * user's home folder in the password database.
 */
#include "../LoadedHook.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace installhook::platform {

namespace {

template <typename Function>
bool Find(void* handle, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        error = std::string("no function ") + name;
    return function != nullptr;
}

}

LoadedHook::LoadedHook(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at a
    // first call; RTLD_LOCAL keeps the library's symbols out of global lookup.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_error = why ? why : "dlopen failed";
        return;
    }
    int (*proc)(void*, uint32_t, int32_t, uint32_t, ZVInstallerLogProc) = nullptr;
    // The lookups stop at the first missing function, whose name goes to m_error; m_proc is set
    // last, so IsLoaded is true only when all three were found.
    if (Find(m_handle, "ZVInstallerCustomHookInitSession", m_initSession, m_error)
        && Find(m_handle, "ZVInstallerCustomHookCloseSession", m_closeSession, m_error)
        && Find(m_handle, "ZVInstallerCustomHookProc", proc, m_error))
        m_proc = proc;
}

LoadedHook::~LoadedHook()
{
    if (m_handle)
        dlclose(m_handle);
}

bool HomeOfUser(uint32_t uid, std::string& home)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry {};
    passwd* result = nullptr;
    int error;
    // getpwuid_r returns ERANGE when the buffer is too small; each retry doubles it, for example
    // 1024, 2048, then 4096 bytes.
    while ((error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A zero error with a null result means the uid has no entry.
    if (error != 0 || !result || !entry.pw_dir || !*entry.pw_dir)
        return false;
    home = entry.pw_dir;
    return true;
}

}
