/*
 * Forwards update checks to the update library's ZorbUpdate singleton.
 */
#include <talvo_kta/ServiceManager.h>

#include <update/ZorbUpdate.h>

namespace talvo_kta {

IKQString* ServiceManager::CheckForUpdates(IKQString* oldETag, IKQString* url)
{
    return IZorbUpdate::ZorbUpdate()->CheckForUpdates(oldETag, url);
}

}
