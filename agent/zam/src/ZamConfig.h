#pragma once
// Where the identity server is and how to reach it: a file of "key = value"
// lines ("#" starts a comment). The file is $OSTREL_ZAM_CONFIG, else
// configuration/ZAMLib.conf beside the folder that holds this library.
//
//   token_url           the OAuth 2.0 token endpoint (required)
//   revocation_url      the token revocation endpoint
//   accounts_url        the accounts endpoint (GET with the bearer token)
//   ca_file             PEM file of trusted CAs instead of the system store
//   proxy               proxy address for libcurl (else libcurl's proxy variables)
//   timeout_seconds     one exchange's limit (default 30)
//   allow_insecure_http "true" lets the endpoints use plain http:// on any
//                       host; without it only loopback hosts may
//
// A key prefixed "prerelease." overrides the plain key for connections made
// for prerelease products.

#include <map>
#include <optional>
#include <string>

namespace ostrel_zam {

struct ZamConfig {
    std::string path; // the file read
    std::string tokenUrl;
    std::string revocationUrl;
    std::string accountsUrl;
    std::string caFile;
    std::string proxy;
    long timeoutSeconds = 30;
    bool allowInsecureHttp = false;

    // The configuration, or nothing with `failure` saying why (which file,
    // which key): unreadable, no token endpoint, an endpoint refused.
    static std::optional<ZamConfig> Load(bool gmRelease, std::string& failure);
    // The parsed lines of `text` (exposed for tests).
    static std::map<std::string, std::string> ParseLines(const std::string& text);
    static ZamConfig FromValues(const std::map<std::string, std::string>& values, bool gmRelease);
    // Empty when every endpoint may be used; else why one may not. Plain
    // http:// would carry the client secret and tokens in clear (RFC 6749
    // 3.2 asks for TLS), so it is only for loopback hosts unless allowed.
    std::string RefusedEndpoint() const;
};

// Whether `url` is http:// to 127.0.0.0/8, [::1] or localhost.
bool IsLoopbackHttp(const std::string& url);

}
