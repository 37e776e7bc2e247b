/*
 * Reads the server's list of offered extensions and compares it with the manifests of extensions
 * already in the system and user extension folders, then installs those that are new or newer.
 * CheckForUpdates drives the pass: ParseZorbManifest, two scans with
 * GetExtensionManifestsFromFsRecursive, GetExtensionManifestsToUpdate, InstallExtensions, and
 * finally storing the manifest text. Each install downloads the archive, checks its SHA-256 and
 * unpacks it. It then checks that the unpacked manifest names the same bundle and version and
 * copies the tree into the user folder. Temporaries are removed on success and on failure.
 */
#include <update/ExtensionUpdateHandler.h>

#include <update/ChannelTrust.h>

#include <update/UpdateReport.h>
#include <update/ZIPExtractor.h>
#include <update/ZorbUpdateUtils.h>

#include <DurableFiles.h>

#include <merx/extension/Version.h>
#include <merx/xml/XPath.h>
#include <merx/xml/XPathException.h>

#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/util/KQLog.h>

#include <algorithm>
#include <cctype>
#include <string>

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
using merx::xml::XPathException;

namespace {

constexpr const char* kIntegrityFailed = "Integrity verification failed.";

IKQString* Copy(IKQString* text)
{
    // A null input stays null instead of being passed to IKQString::Create.
    return text ? IKQString::Create(text) : nullptr;
}

IKQString* Text(IKQString* value)
{
    // Used for logs and reports, where a missing id or version is shown as "(null)".
    return value ? value : KQSTR("(null)");
}

IKQString* Attribute(IXPathNode* node, const char* name)
{
    return node->GetAttributeByName(KQStringLiteral(name))->GetContent();
}

// The file's bytes as text (UTF-8).
IKQString* ReadText(IKQString* path)
{
    IKQData* data = IKQFile::Read(path, false);
    return IKQString::UTF8String(reinterpret_cast<const char*>(data->BytePtr()), static_cast<std::size_t>(data->Length()));
}

std::string Lower(const std::string& text)
{
    std::string lower = text;
    // Each char goes through unsigned char because std::tolower needs a value representable as
    // unsigned char; in the default C locale only ASCII letters change.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Removes the download and its unpacked folder; only logs a failure.
void RemoveTemporaries(IKQString* archive, IKQString* unpacked, bool quiet)
{
    try {
        // The archive is checked for existence because a failed install may stop before its
        // download finished.
        if (archive && IKQFile::Exists(archive))
            IKQFile::Delete(archive);
        if (unpacked)
            IKQFile::RmDir(unpacked, true);
    } catch (const KQException&) {
        // quiet is set on the failure path, so a cleanup error adds no log line on top of the
        // install error.
        if (!quiet)
            KQLog::Error("Error deleting temporary file.");
    }
}


}

ExtensionManifest::ExtensionManifest(IKQString* bundleId, IKQString* bundleVersion, IKQString* url, IKQString* sha256)
    : m_bundleId(AdoptRef(Copy(bundleId)))
    , m_bundleVersion(AdoptRef(Copy(bundleVersion)))
    , m_url(AdoptRef(Copy(url)))
    , m_sha256(AdoptRef(Copy(sha256)))
{
}

bool ExtensionManifest::Equals(IKQType* other) const
{
    auto* that = dynamic_cast<ExtensionManifest*>(other);
    if (!that)
        return false;
    // Two nulls count as equal; a null and a string do not.
    auto same = [](IKQString* a, IKQString* b) { return a == b || (a && b && a->Equals(b)); };
    // Only id and version take part, so entries that differ just in URL or sha256 are equal.
    return same(m_bundleId.Get(), that->m_bundleId.Get()) && same(m_bundleVersion.Get(), that->m_bundleVersion.Get());
}

void ExtensionManifest::Describe(kqfoundation::data::IKQStringAppender& out) const
{
    out.AppendFormat("%@ %@", Text(m_bundleId.Get()), Text(m_bundleVersion.Get()));
}

IExtensionUpdateHandler* IExtensionUpdateHandler::ExtensionUpdateHandler()
{
    return kqfoundation::KQAutoRelease<IExtensionUpdateHandler>(new talvo_kta::ExtensionUpdateHandler());
}

IKQList* ExtensionUpdateHandler::ParseZorbManifest(IKQString* text)
{
    IKQMutableList* list = IKQMutableList::List();
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text ? text->UTF8String() : nullptr);
    // Unparsable text gives an empty list rather than an exception; CheckForUpdates treats an
    // empty list as nothing offered.
    if (!evaluator->IsValid())
        return list;
    IKQList* nodes = evaluator->Evaluate(KQSTR("//ZorbManifest/Available/ExtensionManifest"))->GetNodes();
    for (int32_t i = 0; i < nodes->Count(); ++i) {
        auto* node = static_cast<IXPathNode*>(nodes->Get(i));
        auto manifest = AdoptRef(new ExtensionManifest(Attribute(node, "ExtensionBundleId"),
            Attribute(node, "ExtensionBundleVersion"), Attribute(node, "URL"), Attribute(node, "sha256")));
        list->Add(manifest);
    }
    return list;
}

ExtensionManifest* ExtensionUpdateHandler::ParseExtensionManifest(IKQString* text)
{
    // Invalid XML throws here, and GetExtensionManifestsFromFsRecursive catches it, logs it and
    // skips that file.
    IXPathEvaluator* evaluator = XPathException::AssertValid(
        IXPathEvaluator::Evaluator(text->UTF8String()), KQSTR("Error evaluating xpath."));
    IKQString* bundleId = evaluator->Evaluate(KQSTR("//ExtensionManifest/@ExtensionBundleId"))->GetFirstNode()->GetContent();
    IKQString* version = evaluator->Evaluate(KQSTR("ExtensionManifest/@ExtensionBundleVersion"))->GetFirstNode()->GetContent();
    return kqfoundation::KQAutoRelease(new ExtensionManifest(bundleId, version, nullptr));
}

void ExtensionUpdateHandler::GetExtensionManifestsFromFsRecursive(IKQString* path, IKQMutableList* list)
{
    if (!IKQFile::IsDirectory(path))
        return;
    // Folder names are compared lowercased, so "Merx" and "MERX" count too. Only a manifest.xml
    // directly inside such a folder is read, while the recursion still enters every subfolder.
    const bool inMerxFolder = Lower(IKQPath::Filename(path)->UTF8String()) == "merx";
    IKQList* children = IKQFile::ListChildren(path);
    for (int32_t i = 0; i < children->Count(); ++i) {
        auto* name = static_cast<IKQString*>(children->Get(i));
        const std::string text = name->UTF8String();
        if (text.rfind(ZorbUpdateUtils::kStagingPrefix, 0) == 0)
            continue;  // an install in progress or interrupted: not installed
        IKQString* child = IKQPath::Concat(path, name);
        if (IKQFile::IsDirectory(child)) {
            GetExtensionManifestsFromFsRecursive(child, list);
        } else if (inMerxFolder && text == "manifest.xml") {
            try {
                list->Add(ParseExtensionManifest(ReadText(child)));
            } catch (const KQException& error) {
                // Unreadable or malformed: logged and skipped.
                KQLog::Error("%@ (%@)", error.What(), child);
            }
        }
    }
}

IKQList* ExtensionUpdateHandler::GetExtensionManifestsToUpdate(IKQList* installed, IKQList* offered)
{
    IKQMutableList* chosen = IKQMutableList::List();
    for (int32_t i = 0; i < offered->Count(); ++i) {
        auto* candidate = static_cast<ExtensionManifest*>(offered->Get(i));
        // A candidate is chosen unless an installed manifest with the same id has a version at
        // least as high: offered 1.3 against installed 1.2 is chosen, offered 1.2 against 1.2 is
        // not.
        bool newer = true;
        // The loop stops at the first installed copy that rules the candidate out; until then
        // copies from both the system and the user folder are compared.
        for (int32_t j = 0; j < installed->Count() && newer; ++j) {
            auto* present = static_cast<ExtensionManifest*>(installed->Get(j));
            // A candidate without an id matches nothing installed, so it is always chosen.
            if (!candidate->GetBundleId() || !present->GetBundleId() || !candidate->GetBundleId()->Equals(present->GetBundleId()))
                continue;
            try {
                if (!present->GetBundleVersion())
                    kqfoundation::base::KQIllegalArgument::Throw("No version for installed %@", present->GetBundleId());
                IVersion* offeredVersion = IVersion::Version(candidate->GetBundleVersion());
                if (!offeredVersion->IsGreater(IVersion::Version(present->GetBundleVersion())))
                    newer = false;
            } catch (const KQException& error) {
                // An unreadable version is passed over, as if not installed.
                KQLog::Error("%@", error.What());
            }
        }
        if (newer)
            chosen->Add(candidate);
    }
    return chosen;
}

bool ExtensionUpdateHandler::VerifyIntegrityOfDownloadedExtensionManifest(ExtensionManifest* offered, ExtensionManifest* downloaded)
{
    IKQString* serverId = offered->GetBundleId();
    IKQString* downloadedId = downloaded->GetBundleId();
    // The downloaded id must equal the one the server offered; a null on either side fails the
    // check.
    if (!serverId || !downloadedId || !serverId->Equals(downloadedId)) {
        KQLog::Error("BundleID mismatch. On Server:%@, Downloaded:%@", Text(serverId), Text(downloadedId));
        return false;
    }
    try {
        if (!offered->GetBundleVersion() || !downloaded->GetBundleVersion())
            kqfoundation::base::KQIllegalArgument::Throw("No version for %@", serverId);
        // Versions are compared through IVersion, not as text; a missing or unparsable version
        // fails the check instead of throwing.
        if (!IVersion::Version(offered->GetBundleVersion())->IsEqual(IVersion::Version(downloaded->GetBundleVersion()))) {
            KQLog::Error("Version mismatch");
            return false;
        }
    } catch (const KQException& error) {
        KQLog::Error("%@", error.What());
        return false;
    }
    return true;
}

void ExtensionUpdateHandler::InstallExtension(ExtensionManifest* manifest)
{
    IKQString* bundleId = manifest->GetBundleId();
    IKQString* version = manifest->GetBundleVersion();
    // Both become folder names: nothing from the server may climb out.
    if (!ZorbUpdateUtils::IsSafeFolderName(bundleId) || !ZorbUpdateUtils::IsSafeFolderName(version))
        IKQException::Throw("Unusable bundle id or version for a folder name: '%@', '%@'", Text(bundleId), Text(version));
    if (!manifest->GetURL())
        IKQException::Throw("No URL for %@ %@", bundleId, version);
    // A signed manifest vouches for an archive only through its digest.
    if (ChannelTrust::InSignedPass() && !manifest->GetSha256())
        IKQException::Throw("refused: an entry of a signed manifest without sha256 (%@)", manifest->GetURL());

    // Declared outside the try so the catch can remove whatever was created before the failure; a
    // null Ref means that step never finished.
    Ref<IKQString> archive;
    Ref<IKQString> unpacked;
    try {
        archive = ZorbUpdateUtils::DownloadFile(manifest->GetURL()->UTF8String());
        ZorbUpdateUtils::VerifySha256(archive, manifest->GetSha256(), manifest->GetURL());
        unpacked = ZorbUpdateUtils::UnpackDownload(archive, manifest->GetURL());
        IKQMutableList* found = IKQMutableList::List();
        GetExtensionManifestsFromFsRecursive(unpacked, found);
        // An archive without a merx/manifest.xml fails the same way as a mismatch.
        if (found->Count() == 0)
            IKQException::Throw(kIntegrityFailed);
        // Only the first manifest found in the unpacked tree is compared with the offered entry.
        if (!VerifyIntegrityOfDownloadedExtensionManifest(manifest, static_cast<ExtensionManifest*>(found->Get(0))))
            IKQException::Throw(kIntegrityFailed);
        // The copy goes to <user extensions>/<bundle id>/<version>; CopyToUserDirectory may return
        // a suffixed folder when that name is taken, and the report names the folder returned.
        IKQString* folder = ZorbUpdateUtils::CopyToUserDirectory(
            unpacked, ZorbUpdateUtils::GetUserExtensionDirectory(), IKQString::Format("%@/%@", bundleId, version));
        UpdateReport::Installed(std::string("extension ") + bundleId->UTF8String() + " " + version->UTF8String(), folder->UTF8String());
    } catch (...) {
        KQLog::Error("Error installing extension %@:%@.", bundleId, version);
        RemoveTemporaries(archive, unpacked, true);
        throw;
    }
    RemoveTemporaries(archive, unpacked, false);
}

IKQList* ExtensionUpdateHandler::InstallExtensions(IKQList* list)
{
    IKQMutableList* installed = IKQMutableList::List();
    for (int32_t i = 0; i < list->Count(); ++i) {
        auto* manifest = static_cast<ExtensionManifest*>(list->Get(i));
        // A failed extension is reported and the loop moves on, so one bad entry does not stop the
        // others.
        try {
            InstallExtension(manifest);
            installed->Add(manifest);
        } catch (...) {
            UpdateReport::Failed(std::string("extension ") + Text(manifest->GetBundleId())->UTF8String() + " " +
                                 Text(manifest->GetBundleVersion())->UTF8String() + ": " +
                                 UpdateReport::Describe(std::current_exception()));
        }
    }
    // Holds only the extensions installed without error, in the order offered.
    return installed;
}

void ExtensionUpdateHandler::PersistZorbManifest(IKQString* text)
{
    IKQString* logs = IKQPath::Concat(ZorbUpdateUtils::GetUserDirectory(), KQSTR("logs"));
    IKQFile::MkDirs(logs);
    // Replaced whole through a synced temporary file: its presence means a
    // manifest was processed, so it must never be seen half written.
    platform::WriteFileAtomically(IKQPath::Concat(logs, KQSTR("ZorbManifest.xml"))->UTF8String(), text->UTF8String());
}

bool ExtensionUpdateHandler::CheckForUpdates(IKQString* manifestText)
{
    // An empty or missing manifest returns true before anything is scanned or stored.
    if (!manifestText || manifestText->Length() == 0)
        return true;
    IKQList* offered = ParseZorbManifest(manifestText);
    // A manifest with no entries, or one that did not parse, returns false and is not stored.
    if (offered->Count() == 0)
        return false;
    IKQMutableList* installed = IKQMutableList::List();
    GetExtensionManifestsFromFsRecursive(ZorbUpdateUtils::GetSystemExtensionDirectory(), installed);
    GetExtensionManifestsFromFsRecursive(ZorbUpdateUtils::GetUserExtensionDirectory(), installed);
    IKQList* toInstall = GetExtensionManifestsToUpdate(installed, offered);
    IKQList* installedNow = InstallExtensions(toInstall);
    try {
        // The manifest is stored even when some installs failed; only a failure to store it
        // returns true here.
        PersistZorbManifest(manifestText);
    } catch (const KQException& error) {
        KQLog::Error("Cannot store the update manifest: %@", error.What());
        UpdateReport::Failed(std::string("storing the manifest: ") + error.What()->UTF8String());
        return true;
    }
    // True when at least one chosen extension failed to install, false when all chosen ones, or
    // none, were installed.
    return installedNow->Count() < toInstall->Count();
}

}
