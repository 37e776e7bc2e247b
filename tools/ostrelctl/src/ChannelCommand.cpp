/*
 * Implements the `channel` subcommand, which has two paths. `make` scans a folder's .zip archives
 * and opens each one to decide whether it is an extension or the runtime. It reads the id and
 * version from the manifest inside each archive, hashes the archive, and writes one XML update
 * manifest whose entries point under the base URL. `verify` fetches a published manifest and its
 * .minisig and checks the signature against the given public keys. It then checks that the XML has
 * a ZorbManifest root and that every entry is pinned by sha256. Failures inside `make` travel as
 * ChannelError or library exceptions up to RunMake, which turns each one into a message and an
 * exit code.
 */
#include "ChannelCommand.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include <kqfoundation/kqfoundation.h>
#include <merx/extension/Version.h>
#include <merx/xml/XPath.h>
#include <merx/xml/XmlText.h>
#include <update/Minisign.h>
#include <update/UpdateReport.h>
#include <update/ZorbUpdateUtils.h>

#include "ExitCodes.h"
#include "Options.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace ostrelctl {

namespace {

using kqfoundation::data::IKQString;
using pkg::SPRefType;

const OptionSpec kHelp { "help", 'h', nullptr, "show this help" };
// Manifests inside archives are small; a larger entry is not one.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// Byte caps passed to FetchText by `verify`: 16 MiB for the downloaded manifest and 16 KiB for its
// signature.
constexpr std::size_t kMaxFetchedManifestBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

// A failure of `channel` with its exit code, reported once at the top.
struct ChannelError {
    int code;
    std::string text;
};

// Each char goes through unsigned char because std::tolower on a negative char value is undefined.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A file name as one URL path segment.
std::string UrlSegment(const std::string& name)
{
    // Only RFC 3986 unreserved characters pass through. Every other byte, including each byte of a
    // multibyte UTF-8 character, becomes %XX with uppercase hex. For a space (0x20), c>>4 is 2 and
    // c&0x0f is 0, so "my app.zip" becomes "my%20app.zip".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string ReadEntry(SPRefType<pkg::IPkgFile> file)
{
    // The size is checked before the buffer is allocated, so an oversized entry costs no memory.
    // The PkgException it throws reaches RunMake, which maps it to kExitBadPackage.
    if (static_cast<std::uint64_t>(file->getSize64()) > kMaxManifestBytes)
        throw pkg::PkgException(pkg::kPkgErrFileTooBig, "a manifest larger than 1 MiB");
    std::string text(static_cast<std::size_t>(file->getSize64()), '\0');
    SPRefType<pkg::IPkgStream> stream = file->open(std::ios::in, false);
    stream->read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shrinks the text to the bytes actually read, so a short read leaves no trailing NULs; a
    // negative gcount is clamped to zero.
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream->gcount(), 0)));
    return text;
}

std::string Attribute(merx::xml::IXPathEvaluator* evaluator, const char* expression)
{
    // Takes the content of the first node the expression selects. When GetContent yields null, the
    // result is an empty string, which ReadOffer treats as a missing value.
    IKQString* value = evaluator->Evaluate(IKQString::UTF8String(expression))->GetFirstNode()->GetContent();
    return value ? value->UTF8String() : std::string();
}

// One entry of the channel's manifest.
struct Offer {
    bool runtime = false;
    std::string id;
    std::string version;
    std::string file;
};

// What an archive offers: an extension (merx/manifest.xml, the folder in any
// case, at any depth, as the agent finds it) or the runtime
// (KestrumManifest.xml at its top, the highest version it lists).
Offer ReadOffer(const std::filesystem::path& archive)
{
    // Opened read-only and closed without saving once the entries are read.
    SPRefType<pkg::IPackage> package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
        archive.string(), std::ios::in, nullptr, nullptr, nullptr);
    std::optional<std::string> extension;
    std::optional<std::string> runtime;
    pkg::BasePkgEntryIterator iterator(package, "");
    while (iterator.hasNext()) {
        SPRefType<pkg::IPkgEntry> entry = iterator.next();
        SPRefType<pkg::IPkgFile> file = entry->toFile();
        if (!file)
            continue;
        const std::string name = entry->getName();
        const std::string lower = Lower(name);
        // Only the first matching extension manifest is read; later matches are skipped by the
        // `!extension` test. The runtime manifest must sit at the archive's top under exactly this
        // name.
        if (!extension && (lower == "merx/manifest.xml" ||
                              (lower.size() > 18 && lower.ends_with("/merx/manifest.xml") && name.ends_with("/manifest.xml"))))
            extension = ReadEntry(file);
        else if (name == "KestrumManifest.xml")
            runtime = ReadEntry(file);
    }
    package->closeWithoutSave();

    // Only the file name, not the folder, is kept; it becomes both the URL segment and the prefix
    // of every error message.
    Offer offer;
    offer.file = archive.filename().string();
    // The scope holds the objects the XPath evaluator autoreleases until the function returns;
    // every value is copied into a std::string before then.
    kqfoundation::base::AutoReleasePoolScope pool;
    // An archive holding both manifests counts as an extension, because this branch is tried
    // first.
    if (extension) {
        merx::xml::IXPathEvaluator* evaluator = merx::xml::IXPathEvaluator::Evaluator(extension->c_str());
        offer.id = Attribute(evaluator, "//ExtensionManifest/@ExtensionBundleId");
        offer.version = Attribute(evaluator, "ExtensionManifest/@ExtensionBundleVersion");
        if (offer.id.empty() || offer.version.empty())
            throw ChannelError { kExitBadPackage, offer.file + ": merx/manifest.xml names no ExtensionBundleId and "
                                                              "ExtensionBundleVersion" };
        return offer;
    }
    if (runtime) {
        offer.runtime = true;
        merx::xml::IXPathEvaluator* evaluator = merx::xml::IXPathEvaluator::Evaluator(runtime->c_str());
        kqfoundation::data::IKQList* nodes = evaluator->Evaluate(KQSTR("//KestrumManifest/Kestrum/@KestrumVersion"))->GetNodes();
        // Keeps whichever KestrumVersion IsGreater ranks above the current pick. The first
        // non-null value seeds the pick because offer.version starts empty, and attributes without
        // content are skipped.
        for (int32_t i = 0; i < nodes->Count(); ++i) {
            IKQString* version = static_cast<merx::xml::IXPathNode*>(nodes->Get(i))->GetContent();
            if (!version)
                continue;
            try {
                if (offer.version.empty() ||
                    merx::extension::IVersion::Version(version)->IsGreater(
                        merx::extension::IVersion::Version(IKQString::UTF8String(offer.version.c_str()))))
                    offer.version = version->UTF8String();
            } catch (const kqfoundation::base::KQException&) {
                // An unparseable version is rethrown as ChannelError, so the message names both
                // the archive and the offending value.
                throw ChannelError { kExitBadPackage, offer.file + ": KestrumManifest.xml lists the version '" +
                                                          std::string(version->UTF8String()) + "', which is not a version" };
            }
        }
        if (offer.version.empty())
            throw ChannelError { kExitBadPackage, offer.file + ": KestrumManifest.xml lists no KestrumVersion" };
        return offer;
    }
    throw ChannelError { kExitBadPackage, offer.file + ": neither an extension (no merx/manifest.xml) nor the runtime "
                                                      "(no KestrumManifest.xml at its top)" };
}

std::string Sha256(const std::filesystem::path& file)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    // The scope releases the temporary strings that the hashing call autoreleases.
    return talvo_kta::ZorbUpdateUtils::Sha256OfFile(IKQString::UTF8String(file.c_str()))->UTF8String();
}

std::string MakeManifest(std::string baseUrl, const std::filesystem::path& folder)
{
    // Trailing slashes are trimmed so the join below adds exactly one: "base//" plus "/" plus
    // "a.zip" gives "base/a.zip".
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    std::vector<std::filesystem::path> archives;
    // Only regular files directly in FOLDER are taken, and subfolders are not entered. The
    // extension test ignores case, so "A.ZIP" counts. An iteration failure throws
    // filesystem_error, which RunMake catches.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".zip")
            archives.push_back(entry.path());
    }
    // Sorting makes the entry order independent of the order in which the directory is listed.
    std::sort(archives.begin(), archives.end());
    std::string extensions;
    std::string runtime;
    std::string runtimeFile;
    for (const auto& archive : archives) {
        const Offer offer = ReadOffer(archive);
        // This tail is shared by both element kinds and closes the element. The URL is
        // markup-escaped because file names and the base URL may contain characters such as & or
        // ".
        const std::string common = "URL=\"" + merx::xml::EscapeMarkup(baseUrl + "/" + UrlSegment(offer.file)) + "\" sha256=\"" +
                                   Sha256(archive) + "\"/>\n";
        if (!offer.runtime) {
            extensions += "    <ExtensionManifest ExtensionBundleId=\"" + merx::xml::EscapeMarkup(offer.id) +
                          "\" ExtensionBundleVersion=\"" + merx::xml::EscapeMarkup(offer.version) + "\" " + common;
            continue;
        }
        // A channel holds at most one runtime; a second one stops the run and names both archives.
        if (!runtime.empty())
            throw ChannelError { kExitBadPackage, "two runtimes: " + runtimeFile + " and " + offer.file +
                                                      " (a channel offers one)" };
        runtimeFile = offer.file;
        runtime = "    <Kestrum KestrumVersion=\"" + merx::xml::EscapeMarkup(offer.version) + "\" " + common;
    }
    // Extensions come first in sorted order, then the runtime. An empty folder still yields a
    // manifest with an empty <Available>.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZorbManifest>\n  <Available>\n" + extensions + runtime +
           "  </Available>\n</ZorbManifest>\n";
}

int RunMake(CommandContext& context)
{
    const std::string usage = "Usage: " + context.programName + " channel make --base-url URL FOLDER";
    std::vector<OptionSpec> specs { kHelp, { "base-url", 0, "URL", "where the archives will be published (required)" } };
    ParsedOptions options;
    // A non-negative result from ParseOrHelp is returned as the exit code unchanged; only a
    // negative one lets the command go on.
    if (int code = ParseOrHelp(context, usage,
            "Writes to standard output the update manifest for the archives (*.zip) in FOLDER: an archive\n"
            "holding merx/manifest.xml is an extension, one holding KestrumManifest.xml at its top the\n"
            "runtime. Each entry's URL is URL/<file name>, pinned by its sha256. Sign the result with\n"
            "minisign -S -m manifest.xml and publish both files beside the archives.",
            specs, options);
        code >= 0)
        return code;
    if (!options.has("base-url") || options.positional.size() != 1)
        return UsageError(context, usage, "channel make needs --base-url and one FOLDER");
    const std::filesystem::path folder = options.positional[0];
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing; it is reported as
    // not a folder.
    if (!std::filesystem::is_directory(folder, error)) {
        context.err << context.programName << " channel make: '" << folder.string() << "' is not a folder\n";
        return kExitFileSystem;
    }
    try {
        // The whole manifest is built before anything is written, so a failing archive leaves
        // standard output empty.
        context.out << MakeManifest(options.value("base-url"), folder);
        return kExitOk;
    } catch (const ChannelError& failure) {
        context.err << context.programName << " channel make: " << failure.text << "\n";
        return failure.code;
    } catch (const pkg::PkgException& failure) {
        context.err << context.programName << " channel make: " << failure.describe() << "\n";
        return kExitBadPackage;
    } catch (const std::filesystem::filesystem_error& failure) {
        context.err << context.programName << " channel make: " << failure.what() << "\n";
        return kExitFileSystem;
    } catch (const kqfoundation::base::KQException& failure) {
        context.err << context.programName << " channel make: " << failure.What()->UTF8String() << "\n";
        return kExitFileSystem;
    }
}

// KEY is a key itself ("RW…") or a minisign.pub file holding keys.
std::string KeyText(const std::string& key)
{
    std::error_code error;
    // Anything that is not a regular file is taken as key text itself, which may be several keys
    // separated by commas.
    if (!std::filesystem::is_regular_file(key, error))
        return key;
    std::ifstream file(key);
    std::string text;
    std::string line;
    while (std::getline(file, line)) {
        // The rfind at position 0 is a starts-with test. Comment lines are dropped and the rest
        // are joined with spaces, so only a minisign.pub's key lines reach ParsePublicKeys.
        if (line.rfind("untrusted comment:", 0) != 0)
            text += line + " ";
    }
    return text;
}

// Entries the agent would refuse from a signed manifest: those without sha256.
std::vector<std::string> UnpinnedEntries(const std::string& manifest, std::string& problem)
{
    kqfoundation::base::AutoReleasePoolScope pool;
    std::vector<std::string> unpinned;
    merx::xml::IXPathEvaluator* evaluator = merx::xml::IXPathEvaluator::Evaluator(manifest.c_str());
    // On any structural problem the function returns an empty list with `problem` set; the caller
    // checks `problem` before the list.
    if (!evaluator->IsValid()) {
        problem = "the manifest is not well-formed XML";
        return unpinned;
    }
    IKQString* root = evaluator->Evaluate(KQSTR("/*"))->GetFirstNode()->GetName();
    if (!root || std::string(root->UTF8String()) != "ZorbManifest") {
        problem = "the manifest's root element is not <ZorbManifest>";
        return unpinned;
    }
    kqfoundation::data::IKQList* nodes =
        evaluator->Evaluate(KQSTR("//ZorbManifest/Available/ExtensionManifest | //ZorbManifest/Available/Kestrum"))->GetNodes();
    for (int32_t i = 0; i < nodes->Count(); ++i) {
        auto* node = static_cast<merx::xml::IXPathNode*>(nodes->Get(i));
        // An entry counts as unpinned when its sha256 attribute has no content. It is listed by
        // its URL, or "(no URL)" when that is missing too.
        if (!node->GetAttributeByName(KQSTR("sha256"))->GetContent()) {
            IKQString* url = node->GetAttributeByName(KQSTR("URL"))->GetContent();
            unpinned.push_back(url ? url->UTF8String() : "(no URL)");
        }
    }
    return unpinned;
}

int RunVerify(CommandContext& context)
{
    const std::string usage = "Usage: " + context.programName + " channel verify --key KEY URL";
    std::vector<OptionSpec> specs { kHelp,
        { "key", 0, "KEY", "a trusted public key (\"RW…\", several separated by commas) or a minisign.pub file" } };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Downloads the update manifest at URL and its signature at URL.minisig and says whether the agent,\n"
            "configured with KEY, would accept them, and why not. (The agent also refuses a signature older\n"
            "than the newest it has accepted for URL; that record is the agent's own.)",
            specs, options);
        code >= 0)
        return code;
    if (!options.has("key") || options.positional.size() != 1)
        return UsageError(context, usage, "channel verify needs --key and one URL");
    std::vector<std::string> keyErrors;
    // Each key that fails to parse is reported, but the run continues as long as at least one key
    // parsed.
    const auto keys = talvo_kta::signing::ParsePublicKeys(KeyText(options.value("key")), keyErrors);
    for (const std::string& error : keyErrors)
        context.err << context.programName << " channel verify: key " << error << "\n";
    if (keys.empty())
        return UsageError(context, usage, "--key names no usable public key");
    const std::string url = options.positional[0];
    std::string manifest;
    std::string signature;
    try {
        kqfoundation::base::AutoReleasePoolScope pool;
        manifest = talvo_kta::ZorbUpdateUtils::FetchText(url, kMaxFetchedManifestBytes);
        signature = talvo_kta::ZorbUpdateUtils::FetchText(url + ".minisig", kMaxSignatureBytes);
    } catch (...) {
        context.out << "refused: " << talvo_kta::UpdateReport::Describe(std::current_exception()) << "\n";
        return kExitChannelRefused;
    }
    // The signature is checked over the raw bytes before any XML parsing, so the structure checks
    // below only run on a signed manifest.
    const talvo_kta::signing::Verdict verdict = talvo_kta::signing::Verify(manifest, signature, keys);
    if (!verdict.accepted) {
        context.out << "refused: " << verdict.reason << "\n";
        return kExitChannelRefused;
    }
    std::string problem;
    const std::vector<std::string> unpinned = UnpinnedEntries(manifest, problem);
    if (!problem.empty()) {
        context.out << "refused: " << problem << "\n";
        return kExitChannelRefused;
    }
    // A good signature is reported even when unpinned entries still cause a refusal below.
    context.out << "signature: good, key " << verdict.keyId << ", timestamp " << *verdict.timestamp << "\n";
    if (!unpinned.empty()) {
        for (const std::string& entry : unpinned)
            context.out << "refused entry (no sha256): " << entry << "\n";
        return kExitChannelRefused;
    }
    context.out << "accepted\n";
    return kExitOk;
}

void PrintHelp(std::ostream& out, const std::string& program)
{
    out << "Usage: " << program << " channel <make|verify> [options] ...\n\n"
        << "  make      write the update manifest for a folder of archives\n"
        << "  verify    check a published manifest's signature as the agent would\n\n"
        << "Each subcommand takes --help. Exit codes are listed by " << program << " --help.\n";
}

int RunChannel(CommandContext& context)
{
    if (context.arguments.empty()) {
        PrintHelp(context.err, context.programName);
        return kExitUsage;
    }
    // A copy rather than a reference, so erasing the vector's front below does not invalidate it.
    const std::string first = context.arguments.front();
    if (first == "--help" || first == "-h") {
        PrintHelp(context.out, context.programName);
        return kExitOk;
    }
    // The subcommand name is removed so that RunMake and RunVerify parse only their own options
    // and positionals.
    context.arguments.erase(context.arguments.begin());
    if (first == "make")
        return RunMake(context);
    if (first == "verify")
        return RunVerify(context);
    context.err << context.programName << " channel: unknown subcommand \"" << first << "\" (see "
                << context.programName << " channel --help)\n";
    return kExitUsage;
}

} // namespace

Command channelCommand()
{
    return Command { "channel", "make and check a signed update channel (publishers)", RunChannel };
}

} // namespace ostrelctl
