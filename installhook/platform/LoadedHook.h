#pragma once
// The installer hook library loaded the way an installer loads it: by path,
// at run time, its three C functions looked up by name.

#include <string>

#include <ostrel/installhook.h>

namespace installhook::platform {

class LoadedHook {
public:
    // Empty (see Error()) when the library or one of its functions is missing.
    explicit LoadedHook(const std::string& path);
    ~LoadedHook();
    LoadedHook(const LoadedHook&) = delete;
    LoadedHook& operator=(const LoadedHook&) = delete;

    bool IsLoaded() const { return m_proc != nullptr; }
    const std::string& Error() const { return m_error; }

    int InitSession() const { return m_initSession(); }
    int CloseSession() const { return m_closeSession(); }
    int Proc(uint32_t entry, int32_t mode, ZVInstallerLogProc log) const { return m_proc(nullptr, entry, mode, 0, log); }

private:
    void* m_handle = nullptr;
    int (*m_initSession)() = nullptr;
    int (*m_closeSession)() = nullptr;
    int (*m_proc)(void*, uint32_t, int32_t, uint32_t, ZVInstallerLogProc) = nullptr;
    std::string m_error;
};

// The home folder the user database gives `uid`; false when it has none.
bool HomeOfUser(uint32_t uid, std::string& home);

}
