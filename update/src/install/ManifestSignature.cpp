/*
 * Verifies the update manifest against the configured public keys, using a signature fetched from
 * the manifest URL plus ".minisig". It refuses a valid signature older than the newest one already
 * accepted for that URL. Accepted times live in a small text file under the user directory, read
 * whole by ReadTimes and rewritten whole by WriteTimes.
 */
#include "install/ManifestSignature.h"

#include <update/ChannelTrust.h>
#include <update/Minisign.h>
#include <update/UpdateReport.h>
#include <update/ZorbUpdateUtils.h>

#include <DurableFiles.h>

#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/util/KQLog.h>

#include <fstream>
#include <map>
#include <sstream>

namespace talvo_kta {

using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::util::KQLog;

namespace {

constexpr const char* kSignatureSuffix = ".minisig";
// Upper bound handed to FetchText for the signature body.
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

std::string TimesFile()
{
    return IKQPath::Concat(ZorbUpdateUtils::GetUserDirectory(), KQSTR("logs/SignedChannels.txt"))->UTF8String();
}

// The newest signature time accepted per manifest URL: one "<time> <url>"
// line each, replaced whole through a rename.
std::map<std::string, unsigned long long> ReadTimes()
{
    std::map<std::string, unsigned long long> times;
    std::ifstream file(TimesFile());
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        unsigned long long time = 0;
        std::string url;
        // A line counts only as a number, one space, then a non-empty URL running to the end of
        // the line; other lines are skipped. Example: "42 u" maps u to 42, and a later line for
        // the same URL overwrites an earlier one.
        if (fields >> time && fields.get() == ' ' && std::getline(fields, url) && !url.empty())
            times[url] = time;
    }
    return times;
}

void WriteTimes(const std::map<std::string, unsigned long long>& times)
{
    std::string text;
    for (const auto& [channel, newest] : times)
        text += std::to_string(newest) + " " + channel + "\n";
    IKQFile::MkDirs(IKQPath::Concat(ZorbUpdateUtils::GetUserDirectory(), KQSTR("logs")));
    platform::WriteFileAtomically(TimesFile(), text);
}

}

std::string CheckManifestSignature(const std::string& url, const std::string& manifest)
{
    if (!ChannelTrust::SignaturesRequired())
        return {};
    const std::vector<signing::PublicKey> keys = ChannelTrust::Keys();
    if (keys.empty())
        return "no usable key in \"updatepublickeys\"";
    std::string signature;
    try {
        signature = ZorbUpdateUtils::FetchText(url + kSignatureSuffix, kMaxSignatureBytes);
    } catch (...) {
        return "no signature: " + UpdateReport::Describe(std::current_exception());
    }
    const signing::Verdict verdict = signing::Verify(manifest, signature, keys);
    if (!verdict.accepted)
        return "signature refused: " + verdict.reason;
    // One read of the record for both the check and the update.
    auto times = ReadTimes();
    // A URL never seen before is inserted with 0, so its first valid signature passes. An equal
    // time is accepted without rewriting the file; only a strictly newer time is stored.
    unsigned long long& newest = times[url];
    if (*verdict.timestamp < newest)
        return "signature refused: signed at " + std::to_string(*verdict.timestamp) +
               ", older than the newest accepted for this channel (" + std::to_string(newest) + "): a replay";
    if (*verdict.timestamp > newest) {
        newest = *verdict.timestamp;
        WriteTimes(times);
    }
    KQLog::Info("Update manifest '%s' signed by key %s at %llu", url.c_str(), verdict.keyId.c_str(),
        static_cast<unsigned long long>(*verdict.timestamp));
    return {};
}

}
