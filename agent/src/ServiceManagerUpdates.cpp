#include <talvo_kta/ServiceManager.h>

#include <talvo_kta/ZorbUpdate.h>

namespace talvo_kta {

IKQString* ServiceManager::CheckForUpdates(IKQString* oldETag, IKQString* url)
{
    return IZorbUpdate::ZorbUpdate()->CheckForUpdates(oldETag, url);
}

}
