#pragma once
// The application controller the agent loads at run time: which
// applications exist, where they are, whether they run, and launching them.
// Shared by the agent and every controller library; the layout of this
// class (a virtual destructor first, then the operations in this order) is
// the binary contract between them, so it never changes.
//
// Strings are NUL-terminated UTF-8. Buffers for GetAppPath and GetSpecifier
// are allocated by the caller with the size the matching Get…Size call
// returned just before (terminating NUL included).

#include <sys/types.h>

#if defined(__GNUC__)
#define TALVO_PELLUM_API __attribute__((visibility("default")))
#else
#define TALVO_PELLUM_API
#endif

namespace talvo::pellum::api {

class IPellumController {
public:
    virtual ~IPellumController() { }

    // True when the launch succeeded.
    virtual bool LaunchApp(const char* specifier, bool focus, const char* cmdLine) const = 0;
    virtual bool IsAppInstalled(const char* specifier) const = 0;
    virtual bool IsAppRunning(const char* specifier) const = 0;
    virtual bool IsAppRunningByName(const char* name) const = 0;
    // Bytes of the path with its NUL; below 2 means not installed.
    virtual unsigned long GetAppPathSize(const char* specifier) const = 0;
    virtual void GetAppPath(const char* specifier, char* buffer) const = 0;
    virtual unsigned long GetSpecifierCount() const = 0;
    // Bytes of specifier `index` (0 .. count-1) with its NUL.
    virtual unsigned long GetSpecifierSize(unsigned long index) const = 0;
    virtual void GetSpecifier(unsigned long index, char* buffer) const = 0;
    virtual void SetSourceSpecifier(const char* specifier) = 0;
    virtual void SetGroup(const char* group) = 0;
    virtual pid_t GetProcessId(const char* specifier) const = 0;

    // The library's factory, called as Create("zv/70", ""). Returns a new
    // controller (deleted through the virtual destructor) or throws.
    TALVO_PELLUM_API static IPellumController* Create(const char* version, const char* group);
};

// The factory's exported name, by which the agent finds it in a library it
// loaded: talvo::pellum::api::IPellumController::Create(const char*, const char*).
inline constexpr const char* kCreateSymbol = "_ZN5talvo6pellum3api17IPellumController6CreateEPKcS4_";
inline constexpr const char* kControllerVersion = "zv/70";

}
