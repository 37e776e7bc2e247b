#pragma once

#include <string>

namespace wexa::testing {

// A certificate and its private key, both PEM.
struct PemIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A throw-away CA and a server certificate it signed.
struct TestPki {
    std::string caCertificatePem;
    PemIdentity server;
};

// Makes fresh EC P-256 keys, a CA certificate and a server certificate whose
// subjectAltName is `subjectAltName` (e.g. "IP:127.0.0.1" or "DNS:host").
// Valid from an hour ago for one day. Throws std::runtime_error on failure.
TestPki makeTestPki(const std::string& subjectAltName);

} // namespace wexa::testing
