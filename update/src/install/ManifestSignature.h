#pragma once
// The update manifest's signature, when the configuration names trusted keys:
// fetched from the manifest's URL + ".minisig" (same proxy, TLS and redirect
// rules), verified, and compared with the newest signature time accepted
// before for that URL, so an older manifest cannot be replayed.

#include <string>

namespace talvo_kta {

// "" when the manifest may be used (no keys configured, or a valid signature
// not older than the newest accepted for `url`, whose time is then kept);
// otherwise why not, in words.
std::string CheckManifestSignature(const std::string& url, const std::string& manifest);

// The newest signature time accepted for `url` (0 when none), and keeping a
// newer one: "logs/SignedChannels.txt" below the working directory, one
// "<time> <url>" line per channel, replaced whole through a rename.
unsigned long long NewestSignatureTime(const std::string& url);
void KeepSignatureTime(const std::string& url, unsigned long long time);

}
