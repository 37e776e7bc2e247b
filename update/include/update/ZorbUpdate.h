#pragma once
// The update driver: compares the manifest's ETag with the one the host
// knows and, when it changed, downloads the update manifest and runs the
// extension and runtime installers over it. Runs on the agent's main thread.

#include <update/HttpTypes.h>

#include <string>

namespace talvo_kta {

class IZorbUpdate : public IKQType {
public:
    using IKQType::IKQType;
    // The ETag the host shall keep: the server's one after a pass in which
    // both installers succeeded, else `oldETag` (so that the next check
    // retries).
    virtual IKQString* CheckForUpdates(IKQString* oldETag, IKQString* url) = 0;

    // A new driver (autoreleased).
    static IZorbUpdate* ZorbUpdate();
};

class ZorbUpdate final : public IZorbUpdate {
public:
    IKQString* CheckForUpdates(IKQString* oldETag, IKQString* url) override;

private:
    // The "ETag" header of a HEAD answer (empty when the server sends none);
    // wexa::HttpException "Invalid Response Code" for a status outside 200..299.
    IKQString* GetCurrentETag(IKQString* url);
    // The body of a GET, decoded as UTF-8; fails as above. `bytes`, when
    // given, receives the body as it arrived (what a signature covers).
    IKQString* GetZorbManifest(IKQString* url, std::string* bytes = nullptr);
};

}
