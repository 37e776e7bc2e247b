/*
 * Decides whether an update manifest offers a Kestrum newer than every one listed in the system
 * and user Kestrum manifests, and installs it if so. CheckForUpdates drives the pass.
 * IsUpdateAvailable and ParseKestrumManifest read the offer, GetInstalledKestrums collects what is
 * installed, and IsKestrumUpdateNecessary compares versions. InstallKestrum then downloads, checks
 * the digest, unpacks, verifies the unpacked manifest, copies the tree into the user directory and
 * rewrites the user manifest. Kestrum is the record passed between these steps; entries read from
 * a local manifest carry that manifest's own path as their source.
 */
#include <update/KestrumUpdateHandler.h>

#include <update/ChannelTrust.h>

#include <update/UpdateReport.h>
#include <update/ZIPExtractor.h>
#include <update/ZorbUpdateUtils.h>

#include <DurableFiles.h>

#include <merx/extension/Version.h>
#include <merx/xml/XPath.h>
#include <merx/xml/XmlText.h>

#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/util/KQLog.h>

#include <string>
#include <vector>

namespace talvo_kta {

using kqfoundation::base::IKQException;
using kqfoundation::base::KQException;
using kqfoundation::data::IKQData;
using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::util::KQLog;
using merx::extension::IVersion;
using merx::xml::IXPathEvaluator;
using merx::xml::IXPathNode;
using merx::xml::IXPathResult;

namespace {

// Both the downloaded archive and each Kestrum directory hold a manifest under this name, and an
// entry's release and debug paths are resolved against the folder that holds it.
constexpr const char* kManifestName = "KestrumManifest.xml";

// Filled by FillTemplate with the escaped version, release path and debug path, in that order,
// giving a one-entry manifest that ParseKestrumsFromKestrumManifest can read back.
constexpr const char* kLocalManifestTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               " <KestrumManifest Version=\"1.0\">\n"
                                               " \t<Kestrum KestrumVersion=\"%s\">\n"
                                               " \t\t<Release>%s</Release>\n"
                                               " \t\t<Debug>%s</Debug>\n"
                                               " \t</Kestrum>\n"
                                               " </KestrumManifest>\n"
                                               " ";

// A null argument stays null, so a Kestrum field may be null when its source text was absent.
IKQString* Copy(IKQString* text)
{
    return text ? IKQString::Create(text) : nullptr;
}

// Used only for log and report text, where a missing version or source prints as "(null)" instead
// of a null pointer being formatted.
IKQString* Text(IKQString* value)
{
    return value ? value : KQSTR("(null)");
}

// A path that is absent or names a directory counts as no file, so a manifest or payload path
// naming a folder is treated as missing.
bool IsPlainFile(IKQString* path)
{
    return IKQFile::Exists(path) && !IKQFile::IsDirectory(path);
}

// The template with each "%s" replaced by the next value.
std::string FillTemplate(const std::string& pattern, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Example: pattern "a%sb%s" with values {"X"} gives "aXb%s"; once the values run out,
        // further "%s" are copied literally, and extra values are ignored.
        if (pattern.compare(i, 2, "%s") == 0 && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Either path may be null when an install failed before creating it. Errors are caught here, so on
// the failure path the caller's own exception is rethrown unchanged; quiet only suppresses the log
// line.
void RemoveTemporaries(IKQString* archive, IKQString* unpacked, bool quiet)
{
    try {
        if (archive && IKQFile::Exists(archive))
            IKQFile::Delete(archive);
        if (unpacked)
            IKQFile::RmDir(unpacked, true);
    } catch (const KQException&) {
        if (!quiet)
            KQLog::Error("Error deleting temporary file.");
    }
}

}

// Each field adopts the reference returned by Copy. Entries from the server manifest pass null
// release and debug paths.
Kestrum::Kestrum(IKQString* version, IKQString* releasePath, IKQString* debugPath, IKQString* source, IKQString* sha256)
    : m_version(AdoptRef(Copy(version)))
    , m_releasePath(AdoptRef(Copy(releasePath)))
    , m_debugPath(AdoptRef(Copy(debugPath)))
    , m_source(AdoptRef(Copy(source)))
    , m_sha256(AdoptRef(Copy(sha256)))
{
}

void Kestrum::Describe(kqfoundation::data::IKQStringAppender& out) const
{
    out.AppendFormat("Kestrum %@ (%@)", Text(m_version.Get()), Text(m_source.Get()));
}

IKestrumUpdateHandler* IKestrumUpdateHandler::KestrumUpdateHandler()
{
    return kqfoundation::KQAutoRelease<IKestrumUpdateHandler>(new talvo_kta::KestrumUpdateHandler());
}

// True only when the text parses and holds at least one ZorbManifest/Available/Kestrum element; a
// null text reaches the evaluator as a null pointer.
bool KestrumUpdateHandler::IsUpdateAvailable(IKQString* text)
{
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text ? text->UTF8String() : nullptr);
    return evaluator->IsValid() && evaluator->Evaluate(KQSTR("//ZorbManifest/Available/Kestrum"))->GetFirstNode()->IsValid();
}

Kestrum* KestrumUpdateHandler::ParseKestrumManifest(IKQString* text)
{
    // Only the first offered element is read. A missing KestrumVersion or URL attribute gives
    // nullptr, which CheckForUpdates reports as a failed pass.
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text->UTF8String());
    IXPathNode* node = evaluator->Evaluate(KQSTR("//ZorbManifest/Available/Kestrum"))->GetFirstNode();
    IXPathNode* version = node->GetAttributeByName(KQSTR("KestrumVersion"));
    IXPathNode* url = node->GetAttributeByName(KQSTR("URL"));
    if (!version->IsValid() || !url->IsValid())
        return nullptr;
    // The sha256 attribute is optional at this point; InstallKestrum refuses its absence only
    // during a signed pass.
    IKQString* sha256 = node->GetAttributeByName(KQSTR("sha256"))->GetContent();
    return kqfoundation::KQAutoRelease(new Kestrum(version->GetContent(), nullptr, nullptr, url->GetContent(), sha256));
}

// A missing path or a directory gives an empty list rather than an error.
IKQList* KestrumUpdateHandler::ParseKestrumsFromKestrumManifest(IKQString* path)
{
    IKQMutableList* list = IKQMutableList::List();
    if (!IsPlainFile(path))
        return list;
    IKQData* data = IKQFile::Read(path, false);
    const std::string text(reinterpret_cast<const char*>(data->BytePtr()), static_cast<std::size_t>(data->Length()));
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text.c_str());
    IKQList* nodes = evaluator->Evaluate(KQSTR("//KestrumManifest/Kestrum"))->GetNodes();
    for (int32_t i = 0; i < nodes->Count(); ++i) {
        auto* node = static_cast<IXPathNode*>(nodes->Get(i));
        IXPathNode* version = node->GetAttributeByName(KQSTR("KestrumVersion"));
        // Reading stops at the first entry that lacks a KestrumVersion attribute or a Release
        // element, or whose Debug query is invalid. Entries before it are kept, and entries after
        // it are never read.
        if (!version->IsValid())
            break;
        IXPathResult* release = node->Evaluate(KQSTR("./Release"));
        if (!release->IsValid() || !release->GetFirstNode()->IsValid())
            break;
        IXPathResult* debug = node->Evaluate(KQSTR("./Debug"));
        if (!debug->IsValid())
            break;
        // The manifest's own path becomes the source, which CreateLocalKestrumManifest later uses
        // to find the folder holding the entry.
        list->Add(kqfoundation::KQAutoRelease(new Kestrum(version->GetContent(), release->GetFirstNode()->GetContent(),
            debug->GetFirstNode()->GetContent(), path)));
    }
    return list;
}

// Appends rather than replaces, so several folders can be gathered into one list.
void KestrumUpdateHandler::GetKestrumsFromFs(IKQString* folder, IKQMutableList* list)
{
    IKQString* path = IKQPath::Concat(folder, KQStringLiteral(kManifestName));
    IKQList* found = ParseKestrumsFromKestrumManifest(path);
    for (int32_t i = 0; i < found->Count(); ++i)
        list->Add(found->Get(i));
}

// Duplicates across the two directories are kept; IsKestrumUpdateNecessary checks each entry, so
// they do not change its answer.
IKQList* KestrumUpdateHandler::GetInstalledKestrums()
{
    IKQMutableList* list = IKQMutableList::List();
    GetKestrumsFromFs(ZorbUpdateUtils::GetSystemKestrumDirectory(), list);
    GetKestrumsFromFs(ZorbUpdateUtils::GetUserKestrumDirectory(), list);
    return list;
}

// The offer must be strictly newer than every installed entry whose version parses. Installed
// versions that do not parse are skipped, and an offer whose version does not parse is logged and
// declined. Example: offered 2.1 against installed 2.0 and 2.1 gives false at the second entry;
// against 2.0 alone, or an empty list, it gives true.
bool KestrumUpdateHandler::IsKestrumUpdateNecessary(Kestrum* offered, IKQList* installed)
{
    IVersion* offeredVersion = nullptr;
    try {
        offeredVersion = IVersion::Version(offered->GetVersion());
    } catch (const KQException& error) {
        KQLog::Error("%@", error.What());
        return false;
    }
    for (int32_t i = 0; i < installed->Count(); ++i) {
        auto* present = static_cast<Kestrum*>(installed->Get(i));
        IVersion* presentVersion = nullptr;
        try {
            presentVersion = IVersion::Version(present->GetVersion());
        } catch (const KQException&) {
            continue;
        }
        if (!offeredVersion->IsGreater(presentVersion))
            return false;
    }
    return true;
}

// Runs before anything is copied. The unpacked manifest must list exactly one entry whose release
// and debug paths, taken relative to folder, are both existing plain files, and whose version
// string equals the offered one exactly.
bool KestrumUpdateHandler::VerifyIntegrityOfDownloadedKestrum(IKQString* folder, Kestrum* offered)
{
    IKQList* listed = ParseKestrumsFromKestrumManifest(IKQPath::Concat(folder, KQStringLiteral(kManifestName)));
    bool sound = listed->Count() == 1;
    if (sound) {
        auto* found = static_cast<Kestrum*>(listed->Get(0));
        sound = found->GetReleasePath() && found->GetDebugPath() &&
                IsPlainFile(IKQPath::Concat(folder, found->GetReleasePath())) &&
                IsPlainFile(IKQPath::Concat(folder, found->GetDebugPath())) && found->GetVersion() &&
                found->GetVersion()->Equals(offered->GetVersion());
    }
    if (!sound)
        KQLog::Error("Kestrum integrity verification failed.");
    return sound;
}

// Replaces the user directory's manifest with this single entry, dropping whatever it listed
// before. The entry comes from the copied folder's manifest, whose source is that manifest's path,
// so sub is the copied folder's own name.
void KestrumUpdateHandler::CreateLocalKestrumManifest(Kestrum* kestrum)
{
    IKQString* base = ZorbUpdateUtils::GetUserKestrumDirectory();
    IKQString* sub = IKQPath::Filename(IKQPath::Directory(kestrum->GetSource()));
    const std::string absoluteBase = IKQPath::AbsolutePath(base)->UTF8String();
    // Example: base /u/k, sub 2.1 and release bin/r.so resolve to /u/k/2.1/bin/r.so, which is
    // written as ./2.1/bin/r.so. A path resolving outside base stays absolute, and a null path
    // gives an empty element.
    auto relative = [&](IKQString* path) -> std::string {
        if (!path)
            return std::string();
        const std::string absolute = IKQPath::AbsolutePath(IKQPath::Concat(IKQPath::Concat(base, sub), path))->UTF8String();
        const std::string prefix = absoluteBase + "/";
        if (absolute.rfind(prefix, 0) == 0)
            return "./" + absolute.substr(prefix.size());
        return absolute;
    };
    const std::string version = merx::xml::EscapeMarkup(kestrum->GetVersion()->UTF8String());
    const std::string release = merx::xml::EscapeMarkup(relative(kestrum->GetReleasePath()));
    const std::string debug = merx::xml::EscapeMarkup(relative(kestrum->GetDebugPath()));
    platform::WriteFileAtomically(IKQPath::Concat(base, KQStringLiteral(kManifestName))->UTF8String(),
        FillTemplate(kLocalManifestTemplate, { version, release, debug }));
}

// Any failure aborts the remaining steps. The version must pass the folder-name check because it
// is handed to CopyToUserDirectory. The digest is checked before the archive is opened, and the
// unpacked tree is verified before it is copied. On failure the temporaries are removed without
// logging cleanup errors, and the exception goes back to CheckForUpdates.
void KestrumUpdateHandler::InstallKestrum(Kestrum* offered)
{
    IKQString* version = offered->GetVersion();
    Ref<IKQString> archive;
    Ref<IKQString> unpacked;
    try {
        if (!ZorbUpdateUtils::IsSafeFolderName(version))
            IKQException::Throw("Unusable Kestrum version for a folder name: '%@'", Text(version));
        // A signed manifest vouches for an archive only through its digest.
        if (ChannelTrust::InSignedPass() && !offered->GetSha256())
            IKQException::Throw("refused: an entry of a signed manifest without sha256 (%@)", offered->GetSource());
        archive = ZorbUpdateUtils::DownloadFile(offered->GetSource()->UTF8String());
        ZorbUpdateUtils::VerifySha256(archive, offered->GetSha256(), offered->GetSource());
        unpacked = ZorbUpdateUtils::UnpackDownload(archive, offered->GetSource());
        if (!VerifyIntegrityOfDownloadedKestrum(unpacked, offered))
            IKQException::Throw("Integrity Verification Failed.");
        // The copy's manifest is read again, and its first entry, not the offer, supplies the
        // paths written to the user manifest.
        IKQString* folder = ZorbUpdateUtils::CopyToUserDirectory(unpacked, ZorbUpdateUtils::GetUserKestrumDirectory(), version);
        IKQList* copied = ParseKestrumsFromKestrumManifest(IKQPath::Concat(folder, KQStringLiteral(kManifestName)));
        if (copied->Count() == 0)
            IKQException::Throw("Integrity Verification Failed.");
        CreateLocalKestrumManifest(static_cast<Kestrum*>(copied->Get(0)));
        UpdateReport::Installed(std::string("Kestrum ") + version->UTF8String(), folder->UTF8String());
    } catch (...) {
        KQLog::Error("Error installing Kestrum version:%@", Text(version));
        RemoveTemporaries(archive, unpacked, true);
        throw;
    }
    // Reached only on success; a cleanup error here is logged but does not fail the install.
    RemoveTemporaries(archive, unpacked, false);
}

// Returns true when the pass failed, which happens for a malformed offer or an install that threw;
// both cases are recorded in UpdateReport. Returns false when there was nothing to do or the
// install succeeded. On true, ZorbUpdate keeps the old ETag so the next check retries.
bool KestrumUpdateHandler::CheckForUpdates(IKQString* manifestText)
{
    if (!IsUpdateAvailable(manifestText)) {
        KQLog::Info("No need to update.");
        return false;
    }
    Kestrum* offered = ParseKestrumManifest(manifestText);
    if (!offered) {
        KQLog::Error("Incorrect update manifest file for Kestrum on server.");
        UpdateReport::Failed("Kestrum: incorrect update manifest entry");
        return true;
    }
    if (!IsKestrumUpdateNecessary(offered, GetInstalledKestrums()))
        return false;
    try {
        InstallKestrum(offered);
        return false;
    } catch (...) {
        UpdateReport::Failed(std::string("Kestrum ") + Text(offered->GetVersion())->UTF8String() + ": " +
                             UpdateReport::Describe(std::current_exception()));
    }
    return true;
}

}
