#pragma once
// Signatures in the format publishers make with minisign: Ed25519 over the
// file (legacy "Ed") or over its BLAKE2b-512 hash (prehashed "ED", the
// default), with a trusted comment bound to the signature by a second,
// global signature. Parsing never trusts lengths it was given; verification
// is libsodium's. Every function may be called from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo_kta::signing {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId keyId {};
    std::array<std::uint8_t, 32> key {};
};

struct Signature {
    bool prehashed = true;
    KeyId keyId {};
    std::array<std::uint8_t, 64> signature {};
    // The text after "trusted comment: ", as signed.
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature {};
};

// A public key as the second line of a minisign.pub ("RW…", base64).
std::optional<PublicKey> ParsePublicKey(std::string_view base64, std::string& error);
// Keys separated by blanks or commas; each one that is not a key is skipped
// and named in `errors`.
std::vector<PublicKey> ParsePublicKeys(std::string_view text, std::vector<std::string>& errors);

// A whole ".minisig" document (four lines; CR LF accepted).
std::optional<Signature> ParseSignature(std::string_view text, std::string& error);

// The key id as minisign prints it (16 upper-case hex digits).
std::string KeyIdText(const KeyId& id);
// The N of "timestamp:N" in a trusted comment, when there is one.
std::optional<std::uint64_t> TrustedTimestamp(std::string_view trustedComment);

struct Verdict {
    bool accepted = false;
    // Why not, in words, when not accepted.
    std::string reason;
    std::string keyId;
    std::optional<std::uint64_t> timestamp;
};

// Accepted when `signatureText` is a signature of `message` by one of `keys`
// whose trusted comment verifies and carries a timestamp.
Verdict Verify(std::string_view message, std::string_view signatureText, const std::vector<PublicKey>& keys);

}
