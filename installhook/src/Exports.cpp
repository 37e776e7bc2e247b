// The installer's three entry points. Nothing thrown inside ever leaves them.

#include <ostrel/installhook.h>

#include "HookCall.h"
#include "HookDispatch.h"

#define OSTREL_EXPORT extern "C" __attribute__((visibility("default")))

OSTREL_EXPORT int ZVInstallerCustomHookInitSession(void)
{
    return 0;
}

OSTREL_EXPORT int ZVInstallerCustomHookCloseSession(void)
{
    return 0;
}

OSTREL_EXPORT int ZVInstallerCustomHookProc(void* context, uint32_t entry, int32_t mode, uint32_t value, ZVInstallerLogProc log)
{
    installhook::HookCall call { context, entry, mode, value, log };
    try {
        return installhook::Dispatch(call);
    } catch (...) {
        // The handlers report their own failures; only running out of
        // memory gets here. The entry was handled as far as it went.
        return 0;
    }
}
