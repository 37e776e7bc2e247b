#pragma once
// The application controller for Linux desktops: applications are the XDG
// desktop entries of this user (see DesktopCatalog.h), the specifier is the
// desktop-file id, an application is installed when its entry exists and
// its program is an executable file, and running when a process of this
// user executes that program. Launching starts the processes the entry's
// Exec line asks for (LaunchPlan.h) detached, without a shell; the words of
// the command line are the files and URLs. A launch is true only when every
// process was executed as the entry describes; what cannot be done so is
// refused before anything starts.
//
// Focus is not supported: without a window system there is no window to
// raise, so the focus flag of LaunchApp is ignored. Specifier and path
// queries return what the matching size query measured, so a buffer of
// that size is never overrun even if the entries change in between.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <talvo/pellum/api/IPellumController.h>

namespace ostrel::pellum {

class XdgPellumController final : public talvo::pellum::api::IPellumController {
public:
    XdgPellumController() = default;

    bool LaunchApp(const char* specifier, bool focus, const char* cmdLine) const override;
    bool IsAppInstalled(const char* specifier) const override;
    bool IsAppRunning(const char* specifier) const override;
    bool IsAppRunningByName(const char* name) const override;
    unsigned long GetAppPathSize(const char* specifier) const override;
    void GetAppPath(const char* specifier, char* buffer) const override;
    unsigned long GetSpecifierCount() const override;
    unsigned long GetSpecifierSize(unsigned long index) const override;
    void GetSpecifier(unsigned long index, char* buffer) const override;
    void SetSourceSpecifier(const char* specifier) override;
    void SetGroup(const char* group) override;
    pid_t GetProcessId(const char* specifier) const override;

private:
    // The program of an installed application, or empty.
    static std::string ProgramOf(const char* specifier);

    mutable std::mutex m_lock;
    // What the last GetSpecifierCount listed.
    mutable std::vector<std::string> m_specifiers;
    // What GetAppPathSize measured, by specifier.
    mutable std::map<std::string, std::string> m_measuredPaths;
    std::string m_source;
    std::string m_group;
};

}
