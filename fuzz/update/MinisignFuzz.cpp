// Feeds arbitrary bytes to the minisign parser and verifier as a signature
// document of a fixed manifest under a fixed key (the seeds are real
// signatures of that manifest by that key, so mutations reach the
// cryptographic checks), and as a list of public keys. Nothing may crash,
// read out of bounds or throw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <update/Minisign.h>

namespace {

constexpr std::string_view kManifest = "<ZorbManifest><Available/></ZorbManifest>\n";
constexpr std::string_view kKey = "RWRvXzT1Pmqn6MYBlppcWtMgTJdgASWkWduZFvvKEoUIvXH0hvgElojG";

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const std::vector<talvo_kta::signing::PublicKey> keys = [] {
        std::vector<std::string> errors;
        return talvo_kta::signing::ParsePublicKeys(kKey, errors);
    }();
    const talvo_kta::signing::Verdict verdict = talvo_kta::signing::Verify(kManifest, input, keys);
    if (verdict.accepted && !verdict.timestamp)
        __builtin_trap();  // accepted signatures always carry their time
    std::string error;
    if (auto signature = talvo_kta::signing::ParseSignature(input, error))
        (void)talvo_kta::signing::TrustedTimestamp(signature->trustedComment);
    std::vector<std::string> errors;
    (void)talvo_kta::signing::ParsePublicKeys(input, errors);
    return 0;
}
