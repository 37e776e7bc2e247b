#pragma once
// One HTTP exchange with the identity server over libcurl: TLS verified
// (against the configured CA file or the system store), the configured proxy
// with the process-wide proxy credentials, a time limit, and a flag that
// cancels the transfer while it runs.

#include <atomic>
#include <string>

#include "ZamConfig.h"

namespace ostrel_zam {

struct HttpRequest {
    std::string url;
    // Empty for a GET; else POSTed as application/x-www-form-urlencoded.
    std::string form;
    // HTTP Basic client authentication (RFC 6749 2.3.1) when user is set.
    std::string basicUser;
    std::string basicPassword;
    // "Authorization: Bearer …" when set.
    std::string bearerToken;
};

struct HttpResponse {
    bool transferred = false; // false: no answer (see error)
    bool cancelled = false;
    long status = 0;
    std::string body;
    std::string error; // libcurl's text when nothing was transferred
};

HttpResponse Exchange(const ZamConfig& config, const HttpRequest& request, const std::atomic<bool>& cancel);

// application/x-www-form-urlencoded escaping of one value (RFC 6749 appendix B).
std::string FormEncode(const std::string& value);

// Proxy credentials for every later exchange; an empty user clears them.
void SetProxyCredentials(const std::string& user, const std::string& password);

}
