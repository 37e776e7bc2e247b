/*
 * Parses minisign public keys and signatures and checks a message against them with libsodium's
 * Ed25519. Keys and signatures are decoded from base64 into fixed layouts: two algorithm bytes, an
 * eight-byte key id, then the key or the signature. Verify runs the steps in order:
 * ParseSignature, a lookup of the signature's key id among the trusted keys, the Ed25519 check of
 * the message (or of its BLAKE2b digest when prehashed), the check of the global signature over
 * signature plus trusted comment, and finally TrustedTimestamp. The first step that fails writes
 * the Verdict's reason and ends the check.
 */
#include <update/Minisign.h>

#include <sodium.h>

#include <cstring>

namespace talvo_kta::signing {

namespace {

// Signature text larger than this is rejected before it is split into lines.
constexpr std::size_t kMaxSignatureText = 16 * 1024;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kTimestampKey = "timestamp:";
// Decoded layouts are two algorithm bytes, an eight-byte key id, then a 32-byte key or a 64-byte
// signature, which is why the parsers copy from offsets 2 and 10.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool InitialiseSodium()
{
    // sodium_init runs once, on the first call from any thread; a failure is remembered and makes
    // every later parse fail too.
    static const bool s_ready = sodium_init() >= 0;
    return s_ready;
}

// Standard base64 of exactly `size` bytes, nothing before or after.
bool DecodeBase64(std::string_view text, std::uint8_t* out, std::size_t size)
{
    // Rejects text longer than the base64 of size bytes can be: for 42 bytes the limit is 4 * 14 =
    // 56 characters, for 74 bytes it is 100. Empty text never decodes.
    if (text.empty() || text.size() > 4 * ((size + 2) / 3))
        return false;
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Both checks are needed: a shorter decode leaves part of out unset, and an end short of the
    // text means libsodium stopped at trailing characters.
    return length == size && end == text.data() + text.size();
}

// The lines of `text`, each without its CR LF or LF.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // Text ending in a newline yields no final empty line, because the loop stops once nothing is
    // left; "a\r\n\nb" yields "a", "", "b".
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

}

std::optional<PublicKey> ParsePublicKey(std::string_view base64, std::string& error)
{
    std::array<std::uint8_t, kPublicKeyBytes> bytes {};
    // Every decoding failure, including libsodium failing to start, gives the same error.
    if (!InitialiseSodium() || !DecodeBase64(base64, bytes.data(), bytes.size())) {
        error = "not a minisign public key (base64 of 42 bytes)";
        return std::nullopt;
    }
    // Keys must carry "Ed"; signatures may also carry "ED", the prehashed form.
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        error = "not an Ed25519 minisign public key";
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.keyId.data(), bytes.data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
    return key;
}

std::vector<PublicKey> ParsePublicKeys(std::string_view text, std::vector<std::string>& errors)
{
    std::vector<PublicKey> keys;
    // Keys may be separated by spaces, tabs, line ends or commas, in any mix and any count.
    constexpr std::string_view kSeparators = " \t\r\n,";
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(kSeparators, at);
        if (start == std::string_view::npos)
            break;
        auto stop = text.find_first_of(kSeparators, start);
        if (stop == std::string_view::npos)
            stop = text.size();
        const std::string_view word = text.substr(start, stop - start);
        std::string error;
        // A bad word does not stop the parse: it is reported, and the words after it are still
        // tried.
        if (auto key = ParsePublicKey(word, error)) {
            keys.push_back(*key);
        } else {
            // Appended piece by piece: GCC 12 at -O3 takes "literal" + a
            // temporary string for an overlapping copy (-Wrestrict).
            std::string named = "'";
            // Only the first 64 characters of a bad word are quoted, so a long blob keeps the
            // message short.
            named.append(word.substr(0, 64));
            named.append("': ");
            named.append(error);
            errors.push_back(std::move(named));
        }
        at = stop;
    }
    return keys;
}

std::optional<Signature> ParseSignature(std::string_view text, std::string& error)
{
    if (text.size() > kMaxSignatureText) {
        error = "the signature file is larger than any signature";
        return std::nullopt;
    }
    std::vector<std::string_view> lines = Lines(text);
    // Trailing blank lines are dropped, so a file that ends in extra newlines still has exactly
    // four lines.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    // The untrusted comment is checked only for its prefix; its text is never used.
    if (lines.size() != 4 || !StartsWith(lines[0], kUntrustedPrefix) || !StartsWith(lines[2], kTrustedPrefix)) {
        error = "not a minisign signature (four lines: untrusted comment, signature, trusted comment, "
                "global signature)";
        return std::nullopt;
    }
    std::array<std::uint8_t, kSignatureBytes> bytes {};
    Signature signature;
    if (!InitialiseSodium() || !DecodeBase64(lines[1], bytes.data(), bytes.size()) ||
        !DecodeBase64(lines[3], signature.globalSignature.data(), signature.globalSignature.size())) {
        error = "a signature line is not base64 of the right length";
        return std::nullopt;
    }
    // "ED" marks a signature over the BLAKE2b digest of the message and "Ed" one over the message
    // itself; Verify reads prehashed to choose which it checks.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.prehashed = true;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.prehashed = false;
    } else {
        error = "an unknown signature algorithm";
        return std::nullopt;
    }
    std::memcpy(signature.keyId.data(), bytes.data() + 2, signature.keyId.size());
    std::memcpy(signature.signature.data(), bytes.data() + 10, signature.signature.size());
    // The trusted comment is kept without its prefix, and Verify checks the global signature over
    // exactly this text.
    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return signature;
}

// Two uppercase hex digits per byte, last byte first: an id whose bytes are 01 02 … 08 prints as
// "0807060504030201".
std::string KeyIdText(const KeyId& id)
{
    // minisign prints the id as a little-endian number.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0x0f];
    }
    return text;
}

std::optional<std::uint64_t> TrustedTimestamp(std::string_view comment)
{
    // Fields are split by tabs, and the first field starting with "timestamp:" decides. at may
    // equal the size, so an empty field after a final tab is still examined.
    for (std::size_t at = 0; at <= comment.size();) {
        const auto tab = comment.find('\t', at);
        const std::string_view field = comment.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
        if (StartsWith(field, kTimestampKey)) {
            const std::string_view digits = field.substr(kTimestampKey.size());
            // At most 19 digits keeps the value below 10^19, which fits in 64 unsigned bits, so no
            // overflow check is needed; an empty or longer number gives no timestamp.
            if (digits.empty() || digits.size() > 19)
                return std::nullopt;
            std::uint64_t value = 0;
            for (char c : digits) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                // "timestamp:42\tfile:a.zip" gives 42; "timestamp:4x" gives nothing, even when a
                // later field would be valid, because the first matching field returns.
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            return value;
        }
        if (tab == std::string_view::npos)
            break;
        at = tab + 1;
    }
    return std::nullopt;
}

Verdict Verify(std::string_view message, std::string_view signatureText, const std::vector<PublicKey>& keys)
{
    Verdict verdict;
    std::string error;
    const std::optional<Signature> signature = ParseSignature(signatureText, error);
    if (!signature) {
        verdict.reason = error;
        return verdict;
    }
    verdict.keyId = KeyIdText(signature->keyId);
    const PublicKey* key = nullptr;
    // If several keys share the id, the last one in the list is used, since the loop never breaks
    // early.
    for (const PublicKey& candidate : keys) {
        if (candidate.keyId == signature->keyId)
            key = &candidate;
    }
    if (!key) {
        // keyId is filled in even on failure, so the caller can name the unknown key.
        verdict.reason = "signed by key " + verdict.keyId + ", which is not a trusted key";
        return verdict;
    }
    // Sized to BLAKE2b's largest output, which is the digest the prehashed form signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t length = message.size();
    if (signature->prehashed) {
        crypto_generichash(digest.data(), digest.size(), bytes, length, nullptr, 0);
        bytes = digest.data();
        length = digest.size();
    }
    // The message is checked first; only after that does the trusted comment matter.
    if (crypto_sign_verify_detached(signature->signature.data(), bytes, length, key->key.data()) != 0) {
        verdict.reason = "the signature does not match the manifest";
        return verdict;
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this signature.
    std::string global(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
    global += signature->trustedComment;
    if (crypto_sign_verify_detached(signature->globalSignature.data(),
            reinterpret_cast<const unsigned char*>(global.data()), global.size(), key->key.data()) != 0) {
        verdict.reason = "the trusted comment's signature does not verify";
        return verdict;
    }
    verdict.timestamp = TrustedTimestamp(signature->trustedComment);
    // A verified signature without a timestamp is still refused; accepted is set only after every
    // check has passed.
    if (!verdict.timestamp) {
        verdict.reason = "the signature carries no timestamp";
        return verdict;
    }
    verdict.accepted = true;
    return verdict;
}

}
