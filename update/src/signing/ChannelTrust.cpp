/*
 * Holds the process-wide trusted update keys and whether signatures are required, both guarded by
 * one mutex. It also counts live SignedPass objects, which InSignedPass reads. Configure reads the
 * "updatepublickeys" property and hands its text to SetPublicKeys.
 */
#include <update/ChannelTrust.h>

#include <kqfoundation/util/KQLog.h>

#include <atomic>
#include <mutex>

namespace talvo_kta {

using kqfoundation::util::KQLog;

namespace {

constexpr const char* kPropertyName = "updatepublickeys";

struct Trust {
    std::mutex mutex;
    bool required = false;
    std::vector<signing::PublicKey> keys;
};

Trust& TheTrust()
{
    static Trust* s_trust = new Trust();  // read while exiting
    return *s_trust;
}

// A counter rather than a flag, so overlapping passes keep InSignedPass true until the last
// SignedPass is destroyed.
std::atomic<int> g_signedPasses { 0 };

}

void ChannelTrust::Configure(IKQMap* properties)
{
    if (!properties)
        return;
    IKQType* value = properties->Get(KQStringLiteral(kPropertyName));
    if (!value)
        return;
    auto* text = dynamic_cast<IKQString*>(value);
    if (!text)
        kqfoundation::base::KQBadCast::Throw(typeid(IKQString), value);
    SetPublicKeys(text->UTF8String());
    if (!SignaturesRequired())
        return;
    if (Keys().empty())
        KQLog::Error("\"%s\" names no usable key: every update pass will fail until it does", kPropertyName);
}

void ChannelTrust::SetPublicKeys(const std::string& text)
{
    std::vector<std::string> errors;
    std::vector<signing::PublicKey> keys = signing::ParsePublicKeys(text, errors);
    for (const std::string& error : errors)
        KQLog::Error("Update public key skipped: %s", error.c_str());
    // Whether signatures are required follows the text, not the parse. A lone "," leaves them
    // optional, while text holding only unparseable keys requires them with no keys, so
    // CheckManifestSignature then refuses every manifest.
    const bool required = text.find_first_not_of(" \t\r\n,") != std::string::npos;
    Trust& trust = TheTrust();
    std::lock_guard lock(trust.mutex);
    trust.required = required;
    trust.keys = std::move(keys);
}

bool ChannelTrust::SignaturesRequired()
{
    Trust& trust = TheTrust();
    std::lock_guard lock(trust.mutex);
    return trust.required;
}

std::vector<signing::PublicKey> ChannelTrust::Keys()
{
    Trust& trust = TheTrust();
    std::lock_guard lock(trust.mutex);
    return trust.keys;
}

ChannelTrust::SignedPass::SignedPass()
{
    g_signedPasses.fetch_add(1);
}

ChannelTrust::SignedPass::~SignedPass()
{
    g_signedPasses.fetch_sub(1);
}

bool ChannelTrust::InSignedPass()
{
    return g_signedPasses.load() > 0;
}

}
