/*
 * Implements the controller interface over the user's desktop entries, rescanning the catalog on
 * each query so that every answer reflects the files as they are at that moment. Launching finds
 * the entry, asks PlanLaunch for the full list of commands and only then starts them in order.
 * Strings leave through size-then-copy pairs: GetAppPathSize records the path it measured and
 * GetAppPath copies that record, while GetSpecifierCount stores a list of ids that
 * GetSpecifierSize and GetSpecifier index into. m_lock guards these records, so each copy matches
 * the size the caller was given.
 */
#include "XdgPellumController.h"

#include <cstring>

#include "../platform/Processes.h"
#include "DesktopCatalog.h"
#include "LaunchPlan.h"

namespace talvo::pellum::api {

// Both arguments are ignored. The object is made with new, so whoever receives it must delete it.
IPellumController* IPellumController::Create(const char*, const char*)
{
    return new ostrel::pellum::XdgPellumController();
}

}

namespace ostrel::pellum {

namespace {

// Writes `text` and its NUL into a buffer of `size` bytes, cut short when needed.
void CopyOut(const std::string& text, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    // The copy is clamped to leave room for the NUL: "abc" into 4 bytes copies 3 characters, and
    // into 2 bytes copies only "a".
    std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

std::string Text(const char* text)
{
    // A null pointer reads as empty, so a null specifier is looked up as "".
    return text ? text : "";
}

}

std::string XdgPellumController::ProgramOf(const char* specifier)
{
    // Each call scans every data folder again. An id that is not found, or whose program is not
    // executable, gives an empty result.
    DesktopCatalog catalog = DesktopCatalog::Scan();
    const Application* application = catalog.Find(Text(specifier));
    return application ? ExecutableOf(application->entry) : std::string();
}

bool XdgPellumController::LaunchApp(const char* specifier, bool, const char* cmdLine) const
{
    DesktopCatalog catalog = DesktopCatalog::Scan();
    const Application* application = catalog.Find(Text(specifier));
    if (!application || ExecutableOf(application->entry).empty())
        return false;
    // Everything is checked before the first process starts.
    LaunchPlan plan = PlanLaunch(*application, Text(cmdLine));
    // An empty plan means the launch was refused. Its refusal text is not passed on, so the caller
    // only sees false.
    if (plan.commands.empty())
        return false;
    for (const LaunchCommand& command : plan.commands) {
        // Commands start one after another. When one fails, false is returned at once, but the
        // commands already started are left running.
        if (!platform::LaunchDetached(command.program, command.arguments, command.folder))
            return false;
    }
    return true;
}

bool XdgPellumController::IsAppInstalled(const char* specifier) const
{
    return !ProgramOf(specifier).empty();
}

bool XdgPellumController::IsAppRunning(const char* specifier) const
{
    return GetProcessId(specifier) > 0;
}

bool XdgPellumController::IsAppRunningByName(const char* name) const
{
    return platform::FindProcessByName(Text(name)) > 0;
}

unsigned long XdgPellumController::GetAppPathSize(const char* specifier) const
{
    std::string path = ProgramOf(specifier);
    // The scan runs before the lock is taken, so the lock covers only the map update.
    std::lock_guard guard(m_lock);
    if (path.empty()) {
        // An uninstalled specifier drops any earlier measurement, so a later GetAppPath writes
        // nothing. For "/usr/bin/tool" (13 characters) the size returned is 14.
        m_measuredPaths.erase(Text(specifier));
        return 0;
    }
    m_measuredPaths[Text(specifier)] = path;
    return path.size() + 1;
}

void XdgPellumController::GetAppPath(const char* specifier, char* buffer) const
{
    std::lock_guard guard(m_lock);
    auto measured = m_measuredPaths.find(Text(specifier));
    if (measured == m_measuredPaths.end())
        return; // Nothing measured: the buffer's size is unknown.
    // The copy uses the recorded path's own size, which matches what GetAppPathSize returned even
    // if the entries have changed since.
    CopyOut(measured->second, buffer, measured->second.size() + 1);
}

unsigned long XdgPellumController::GetSpecifierCount() const
{
    std::vector<std::string> ids = DesktopCatalog::Scan().Ids();
    std::lock_guard guard(m_lock);
    // The new list replaces the old one. Indexes passed to GetSpecifierSize and GetSpecifier refer
    // to this list until the next count.
    m_specifiers = std::move(ids);
    return m_specifiers.size();
}

unsigned long XdgPellumController::GetSpecifierSize(unsigned long index) const
{
    std::lock_guard guard(m_lock);
    // An index past the list gives size 0, and GetSpecifier then leaves the buffer untouched.
    if (index >= m_specifiers.size())
        return 0;
    return m_specifiers[index].size() + 1;
}

void XdgPellumController::GetSpecifier(unsigned long index, char* buffer) const
{
    std::lock_guard guard(m_lock);
    if (index < m_specifiers.size())
        CopyOut(m_specifiers[index], buffer, m_specifiers[index].size() + 1);
}

void XdgPellumController::SetSourceSpecifier(const char* specifier)
{
    std::lock_guard guard(m_lock);
    // The source and group values are only stored; nothing shown here reads them.
    m_source = Text(specifier);
}

void XdgPellumController::SetGroup(const char* group)
{
    std::lock_guard guard(m_lock);
    m_group = Text(group);
}

pid_t XdgPellumController::GetProcessId(const char* specifier) const
{
    std::string program = ProgramOf(specifier);
    // An uninstalled specifier gives -1, so IsAppRunning's test for a value above 0 is false.
    return program.empty() ? -1 : platform::FindProcess(program);
}

}
