#include "QuitNotification.h"

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/system/KQNotification.h>

namespace installhook {

namespace {

// The name the agent observes.
constexpr const char* kUninstallNotification = "com.talvo.kta.ZVServiceManager.4.uninstall";

}

void PostQuitNotification()
{
    try {
        kqfoundation::base::AutoReleasePoolScope pool;
        kqfoundation::system::KQNotification::Post(KQStringLiteral(kUninstallNotification));
    } catch (...) {
        // Ignored: an agent that is not told quits at its next idle check.
    }
}

}
