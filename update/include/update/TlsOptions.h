#pragma once
// How the agent's HTTPS connections check their server, shared by
// HttpConnection and every wexa::CurlLibrary the update code sets up
// (ZorbUpdateUtils::SetupHttpLibrary). Default: the certificate chain is
// verified against the system's CA store and the host name against the
// certificate.
//
// The one opt-out is SetVerifyPeer(false): it accepts any server and exists
// for test servers only; nothing in the product calls it. Tests with a
// throw-away CA should prefer SetCaFile, which keeps every check on. All
// operations may be called from any thread.

#include <string>

namespace wexa {
class CurlLibrary;
}

namespace talvo_kta {

class TlsOptions {
public:
    static void SetVerifyPeer(bool verify);
    static bool GetVerifyPeer();
    // PEM file of the CAs to trust instead of the system store; "" for the
    // system store.
    static void SetCaFile(const std::string& path);
    static std::string GetCaFile();

    // Gives the library the current choices.
    static void Apply(wexa::CurlLibrary& library);

    TlsOptions() = delete;
};

}
