#pragma once
// The keys an update channel must be signed with, for the whole process.
// Without keys every channel is taken as it comes (no signature is fetched);
// with keys the update manifest must carry a valid signature by one of them,
// and every entry installed from it must be pinned by its sha256. Set from
// the configuration at start; read by update passes. Any thread may call.

#include <update/HttpTypes.h>
#include <update/Minisign.h>

#include <string>
#include <vector>

namespace talvo_kta {

class ChannelTrust {
public:
    // Reads "updatepublickeys" (a string of minisign public keys separated by
    // blanks or commas) from a map such as the configuration's system
    // properties. Keys that cannot be read are logged (ERROR) and skipped; a
    // property that names none leaves channels required to be signed, by no
    // key, so every pass fails rather than trusting an unsigned channel.
    static void Configure(IKQMap* properties);
    // The same from text; "" means no keys and no signatures required.
    static void SetPublicKeys(const std::string& text);

    static bool SignaturesRequired();
    static std::vector<signing::PublicKey> Keys();

    // Set for the duration of a pass whose manifest was signed: entries
    // without sha256 are then refused.
    class SignedPass {
    public:
        SignedPass();
        ~SignedPass();
        SignedPass(const SignedPass&) = delete;
        SignedPass& operator=(const SignedPass&) = delete;
    };
    static bool InSignedPass();

    ChannelTrust() = delete;
};

}
