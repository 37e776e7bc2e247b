#pragma once
// The identity library, loaded at run time: the path in $OSTREL_ZAM_LIBRARY
// (empty or "none": no library), else the string system property
// "zamlibrary" of the start-up options (relative paths below the install
// folder). Loaded on first use and kept for the life of the process; each
// of its seven functions must be there, or none is used. The two functions
// of our own library beyond them are used when present.

#include <string>

#include <zam/ZAMLib.h>

#include <talvo_kta/Foundation.h>

namespace talvo_kta::platform {

struct ZAMFunctions {
    decltype(&::ZAM_createRef) createRef;
    decltype(&::ZAM_releaseRef) releaseRef;
    decltype(&::ZAM_fetchAccessToken) fetchAccessToken;
    decltype(&::ZAM_revokeDeviceToken) revokeDeviceToken;
    decltype(&::ZAM_fetchAccounts) fetchAccounts;
    decltype(&::ZAM_releaseData) releaseData;
    decltype(&::ZAM_setProxyCredentials) setProxyCredentials;
    // Optional: null when the library does not have them.
    decltype(&::ZAM_revokeToken) revokeToken;
    decltype(&::ZAM_getLastError) getLastError;
};

// Why the library's last call on this thread failed, as it says; a fixed
// text when it cannot say.
std::string LastLibraryError(const ZAMFunctions& library);

// The library's functions; throws KQException saying why when there is no
// usable library (none configured, not loadable, a function missing). The
// first call decides, later calls give the same answer.
const ZAMFunctions& ZAMLibrary();

}
