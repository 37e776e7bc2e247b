#pragma once
// The update manifest's signature, when the configuration names trusted keys:
// fetched from the manifest's URL + ".minisig" (same proxy, TLS and redirect
// rules), verified, and compared with the newest signature time accepted
// before for that URL, so an older manifest cannot be replayed.

#include <string>

namespace talvo_kta {

// "" when the manifest may be used (no keys configured, or a valid signature
// not older than the newest accepted for `url`, whose time is then kept);
// otherwise why not, in words. The newest time per URL is kept in
// "logs/SignedChannels.txt" below the working directory.
std::string CheckManifestSignature(const std::string& url, const std::string& manifest);

}
