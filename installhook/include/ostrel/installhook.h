/*
 * ostrel-installhook: the library the suite's installer loads while it
 * installs, reinstalls or uninstalls the agent's package.
 *
 * Before a payload is laid down or removed the hook tells a running agent to
 * quit; after an install or reinstall it gives the agent's per-user support
 * folder back to the user logged in at the console (the installer runs as
 * root). Everything the hook does is reported through the installer's log
 * callback; no function ever ends the calling process or throws.
 *
 * The library keeps no state between calls; calls come from the installer's
 * thread.
 */
#ifndef OSTREL_INSTALLHOOK_H
#define OSTREL_INSTALLHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one NUL-terminated message; the text is valid during the call only. */
typedef void (*ZVInstallerLogProc)(const char* message);

/* The `mode` argument of ZVInstallerCustomHookProc. */
enum {
    ZVInstallerModeInstall = 0,
    ZVInstallerModeReinstall = 1,
    ZVInstallerModeUninstall = 2
};

/* The `entry` argument: which moment of the installation the call is for. */
enum {
    ZVInstallerEntryPreSystemCheck = 0,
    ZVInstallerEntryPrePayload = 1,  /* asks a running agent to quit */
    ZVInstallerEntryPostPayload = 2, /* install, reinstall: hands the support folder to the console user */
    ZVInstallerEntrySessionOpen = 3,
    ZVInstallerEntrySessionClose = 4
};

/* Results of ZVInstallerCustomHookProc besides 0 (handled). */
enum {
    ZVInstallerUnsupportedMode = 3,
    ZVInstallerUnsupportedEntry = 4
};

/* Do nothing; return 0. */
int ZVInstallerCustomHookInitSession(void);
int ZVInstallerCustomHookCloseSession(void);

/* Handles one moment of an installation. `context` and `value` are not
 * interpreted; `log` may be NULL (then the hook is silent). Returns 0 for
 * every handled entry, also when handing over the support folder failed in
 * part or in whole (failures show only in the log); 3 for a `mode` other than
 * 0, 1 or 2 (whatever `entry` is); 4 for an `entry` above 4. */
int ZVInstallerCustomHookProc(void* context, uint32_t entry, int32_t mode, uint32_t value, ZVInstallerLogProc log);

#ifdef __cplusplus
}
#endif

#endif
