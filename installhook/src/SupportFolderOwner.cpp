#include "SupportFolderOwner.h"

#include <cerrno>
#include <string>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>

#include "../platform/ConsoleSession.h"
#include "OwnershipWalk.h"

namespace installhook {

using kqfoundation::data::IKQString;
using kqfoundation::io::IKQPath;
using kqfoundation::system::IKQEnvironment;

namespace {

// The support folder below the application-data directory.
constexpr const char* kSupportParent = "Talvo";
constexpr const char* kSupportName = "Ostrel4";

IKQString* NonEmptyVariable(const char* name)
{
    IKQString* value = IKQEnvironment::Instance()->Get(KQStringLiteral(name), nullptr);
    return value && !value->IsEmpty() ? value : nullptr;
}

// A user id in decimal digits only, as sudo writes it.
bool ParseUserId(const std::string& text, uint32_t& uid)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // (uid_t)-1 means "no change" to chown, never a user.
    if (value >= UINT32_MAX)
        return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

}

bool ConsoleUser(const HookCall& call, uint32_t& uid)
{
    if (platform::ActiveSeatUser(uid))
        return true;
    IKQString* sudoUser = NonEmptyVariable("SUDO_UID");
    if (!sudoUser)
        return false;
    std::string text = sudoUser->UTF8String();
    if (ParseUserId(text, uid))
        return true;
    call.Log("SUDO_UID '%s' is not a user id", text.c_str());
    return false;
}

void HandOverSupportFolder(const HookCall& call)
{
    try {
        kqfoundation::base::AutoReleasePoolScope pool;
        // The agent's own rule: $XDG_DATA_HOME, else $HOME/.local/share, else
        // the user database's home of the user running the hook.
        IKQString* appData = IKQEnvironment::Instance()->GetAppDataDirectory(nullptr);
        IKQString* parentPath = IKQPath::Concat(appData, KQStringLiteral(kSupportParent));
        std::string path = IKQPath::Concat(parentPath, KQStringLiteral(kSupportName))->UTF8String();
        try {
            // Links on the way to the folder are the user's layout; the folder
            // itself must be a real one, or the walk would start elsewhere.
            auto parent = platform::EntryHandle::OpenDirectory(parentPath->UTF8String());
            auto folder = parent.ok() ? parent.value.OpenSubdirectory(kSupportName) : std::move(parent);
            if (folder.error == ENOENT) {
                call.Log("Directory '%s' doesn't exist", path.c_str());
                return;
            }
            if (!folder.ok()) {
                call.Log("Can't change owner for %s", path.c_str());
                return;
            }
            uint32_t uid = 0;
            if (!ConsoleUser(call, uid)) {
                call.Log("No user is logged in at the console: owner of '%s' left as it is", path.c_str());
                return;
            }
            call.Log("Logged in userid (%d)", static_cast<int>(uid));
            OwnershipWalk(call, uid).ChangeOwnerOfTree(folder.value, path);
        } catch (...) {
            call.Log("Can't change owner for %s", path.c_str());
        }
    } catch (...) {
        call.Log("Can't change owner: the support folder could not be located");
    }
}

}
