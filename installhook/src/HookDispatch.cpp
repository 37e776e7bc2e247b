/*
 * Maps each install mode and entry to a log message and an optional action through one constant
 * table. Dispatch checks the mode before the entry, so a bad mode returns 3 whatever the entry. It
 * then logs the row's message before running the row's action, and returns 0 for every valid pair.
 */
#include "HookDispatch.h"

#include "QuitNotification.h"
#include "SupportFolderOwner.h"

namespace installhook {

namespace {

// None only logs; the other two actions call the quit notification and the support-folder
// hand-over.
enum class Action { None, PostQuitNotification, HandOverSupportFolder };

struct Handler {
    const char* message;
    Action action;
};

constexpr int kModes = 3;
constexpr uint32_t kEntries = 5;

// Rows: install, reinstall, uninstall. Columns: pre-system check, pre-payload,
// post-payload, session open, session close.
constexpr Handler kHandlers[kModes][kEntries] = {
    {
        { "In InstallPreSystemCheckProc", Action::None },
        { "In PrePayloadInstallProc", Action::PostQuitNotification },
        { "In PostPayloadInstallProc", Action::HandOverSupportFolder },
        { "In InstallSessionOpenProc", Action::None },
        { "In InstallSessionCloseProc", Action::None },
    },
    {
        { "In ReinstallPreSystemCheckProc", Action::None },
        { "In PrePayloadReinstallProc", Action::PostQuitNotification },
        { "In PostPayloadReinstallProc", Action::HandOverSupportFolder },
        { "In ReinstallSessionOpenProc", Action::None },
        { "In ReinstallSessionCloseProc", Action::None },
    },
    {
        { "In UninstallPreSystemCheckProc", Action::None },
        { "In PrePayloadUninstallProc", Action::PostQuitNotification },
        // Nothing is left to hand over after an uninstall.
        { "In PostPayloadUninstallProc", Action::None },
        { "In UninstallSessionOpenProc", Action::None },
        { "In UninstallSessionCloseProc", Action::None },
    },
};

}

int Dispatch(const HookCall& call)
{
    // mode is signed, so -1 is refused here as well as 3 and above.
    if (call.mode < 0 || call.mode >= kModes) {
        call.Log("Unsupported install mode specified.");
        return ZVInstallerUnsupportedMode;
    }
    // entry is unsigned, so this one comparison also covers 0xffffffff.
    if (call.entry >= kEntries) {
        call.Log("Unsupported entry mode specified.");
        return ZVInstallerUnsupportedEntry;
    }
    const Handler& handler = kHandlers[call.mode][call.entry];
    // The text goes in as an argument, not as the format, so any percent sign in a table message
    // prints as itself.
    call.Log("%s", handler.message);
    switch (handler.action) {
    case Action::None:
        break;
    case Action::PostQuitNotification:
        PostQuitNotification();
        break;
    case Action::HandOverSupportFolder:
        HandOverSupportFolder(call);
        break;
    }
    return 0;
}

}
