#pragma once
// HTTP helpers of the update code: the system proxy for wexa, downloads into
// the update cache and file names for them. They run on the agent's main
// thread (wexa's request library pointer is process-wide).

#include <talvo_kta/HttpTypes.h>

#include <string>

namespace wexa {
class HttpLibrary;
}

namespace talvo_kta {

class ZorbUpdateUtils {
public:
    // Folder of downloads, under the working directory.
    static constexpr const char* kDownloadFolder = "cache/install";

    // Gives `library` the proxy (and proxy credentials) to use for `url`.
    // A wexa::CurlLibrary also gets the TlsOptions and stops reading proxy
    // variables itself: the lookup has already honoured them, and a direct
    // answer must stay direct.
    static void SetupHttpLibrary(IKQString* url, wexa::HttpLibrary& library);

    // GETs `url` into a new file named by GenerateUuid() in "cache/install"
    // under the current working directory (made when missing) and returns
    // its path (autoreleased). A status outside 200..299 throws
    // wexa::HttpException "Invalid Response Code"; transfer failures throw
    // what wexa throws. On every failure the file is removed.
    static IKQString* DownloadFile(const std::string& url);

    // A random (version 4) UUID, 36 lower-case characters (autoreleased).
    static IKQString* GenerateUuid();

    ZorbUpdateUtils() = delete;
};

}
