/*
 * Lays out the update folders: the system ones sit two levels above the executable, the user ones
 * under the working directory. It also provides the file steps an install relies on.
 * CopyToUserDirectory copies into a staging folder, syncs it and renames it into place without
 * replacing anything, so contents are written and synced before the folder appears under its final
 * name. RemoveLeftovers deletes what interrupted runs left: staging folders, temporary manifests
 * and downloads. IsSafeFolderName, VerifySha256 and UnpackDownload check names, digests and
 * archives for an install.
 */
#include <update/ZorbUpdateUtils.h>
#include <update/ZIPExtractor.h>

#include <DurableFiles.h>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/util/KQLog.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace talvo_kta {

using kqfoundation::base::IKQException;
using kqfoundation::data::IKQList;
using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::system::IKQEnvironment;
using kqfoundation::util::KQLog;

namespace {

IKQString* Child(IKQString* folder, const char* name)
{
    return IKQPath::Concat(folder, KQStringLiteral(name));
}

bool IsStagingName(IKQString* name)
{
    const std::string text = name->UTF8String();
    // Matches names that start with the staging prefix; the scan of installed manifests skips the
    // same prefix.
    return text.rfind(ZorbUpdateUtils::kStagingPrefix, 0) == 0;
}

// Removes staging folders at `depth` levels below `folder` (1: its children).
void RemoveStagingBelow(IKQString* folder, int depth)
{
    if (!IKQFile::IsDirectory(folder))
        return;
    IKQList* children = IKQFile::ListChildren(folder);
    for (int32_t i = 0; i < children->Count(); ++i) {
        auto* name = static_cast<IKQString*>(children->Get(i));
        IKQString* path = IKQPath::Concat(folder, name);
        if (IsStagingName(name)) {
            KQLog::Info("Removing unfinished install '%@'", path);
            IKQFile::RmDir(path, true);
        } else if (depth > 1 && IKQFile::IsDirectory(path)) {
            RemoveStagingBelow(path, depth - 1);
        }
    }
}

// Removes the temporary files an interrupted atomic replacement left in
// `folder` ("<name>.xml.tmp-<n>").
void RemoveTemporaryManifests(IKQString* folder)
{
    if (!IKQFile::IsDirectory(folder))
        return;
    IKQList* children = IKQFile::ListChildren(folder);
    for (int32_t i = 0; i < children->Count(); ++i) {
        auto* name = static_cast<IKQString*>(children->Get(i));
        // Any name containing ".xml.tmp-" is removed, wherever in the name it appears.
        if (std::string(name->UTF8String()).find(".xml.tmp-") != std::string::npos)
            IKQFile::TryDelete(IKQPath::Concat(folder, name));
    }
}

}

IKQString* ZorbUpdateUtils::GetSystemMerxDirectory()
{
    IKQString* program = IKQEnvironment::Instance()->MainExecutable();
    // Two levels above the executable: for /opt/app/bin/prog this is /opt/app.
    return IKQPath::Directory(IKQPath::Directory(program));
}

IKQString* ZorbUpdateUtils::GetSystemExtensionDirectory()
{
    return Child(GetSystemMerxDirectory(), "extensions");
}

IKQString* ZorbUpdateUtils::GetSystemKestrumDirectory()
{
    return Child(GetSystemMerxDirectory(), "Kestrum");
}

IKQString* ZorbUpdateUtils::GetUserDirectory()
{
    return IKQEnvironment::Instance()->WorkingDirectory();
}

IKQString* ZorbUpdateUtils::GetUserExtensionDirectory()
{
    return Child(GetUserDirectory(), "extensions");
}

IKQString* ZorbUpdateUtils::GetUserKestrumDirectory()
{
    return Child(GetUserDirectory(), "Kestrum");
}

IKQString* ZorbUpdateUtils::GetDownloadDirectory()
{
    return Child(GetUserDirectory(), kDownloadFolder);
}

void ZorbUpdateUtils::RemoveLeftovers()
{
    // Extensions are staged beside extensions/<bundle id>/<version>, runtimes
    // beside Kestrum/<version>.
    RemoveStagingBelow(GetUserExtensionDirectory(), 2);
    RemoveStagingBelow(GetUserKestrumDirectory(), 1);
    RemoveTemporaryManifests(GetUserKestrumDirectory());
    RemoveTemporaryManifests(Child(GetUserDirectory(), "logs"));
    IKQString* downloads = GetDownloadDirectory();
    // Every entry of the download folder is removed, files and folders alike, whatever its name.
    if (IKQFile::IsDirectory(downloads)) {
        IKQList* children = IKQFile::ListChildren(downloads);
        for (int32_t i = 0; i < children->Count(); ++i) {
            IKQString* path = IKQPath::Concat(downloads, static_cast<IKQString*>(children->Get(i)));
            if (IKQFile::IsDirectory(path))
                IKQFile::RmDir(path, true);
            else
                IKQFile::TryDelete(path);
        }
    }
}

void ZorbUpdateUtils::CopyAllTo(IKQString* source, IKQString* target)
{
    if (!IKQFile::Exists(source) || !IKQFile::IsDirectory(source))
        IKQException::Throw("Incorrect source directory");
    if (IKQFile::Exists(target) && !IKQFile::IsDirectory(target))
        IKQException::Throw("Incorrect target directory");
    // An existing target directory is reused, so its other entries stay beside the copied ones.
    IKQFile::MkDirs(target);
    IKQList* children = IKQFile::ListChildren(source);
    for (int32_t i = 0; i < children->Count(); ++i) {
        auto* name = static_cast<IKQString*>(children->Get(i));
        IKQString* from = IKQPath::Concat(source, name);
        IKQString* to = IKQPath::Concat(target, name);
        if (IKQFile::IsDirectory(from))
            CopyAllTo(from, to);
        else
            IKQFile::Copy(from, to);
    }
}

IKQString* ZorbUpdateUtils::CopyToUserDirectory(IKQString* source, IKQString* parent, IKQString* name)
{
    IKQString* target = IKQPath::Concat(parent, name);
    IKQString* folder = IKQPath::Directory(target);
    IKQString* baseName = IKQPath::Filename(target);
    IKQFile::MkDirs(folder);
    // The staging folder sits beside the target in the same parent, so the final rename stays
    // within one folder; its prefix lets scans skip it and RemoveLeftovers remove it.
    IKQString* staging = IKQPath::Concat(folder, IKQString::Format("%s%@", kStagingPrefix, GenerateUuid()));
    try {
        CopyAllTo(source, staging);
        // Contents are synced before the rename, so the folder never shows up under its final name
        // with unsynced files.
        platform::SyncTree(staging->UTF8String());
        for (int suffix = 1;; ++suffix) {
            // The first try is the target itself; if that name is taken, the names go on as
            // <name>__2, <name>__3 and so on, e.g. foo/1.0 then foo/1.0__2.
            IKQString* candidate = suffix == 1 ? target : IKQPath::Concat(folder, IKQString::Format("%@__%d", baseName, suffix));
            if (platform::RenameNoReplace(staging->UTF8String(), candidate->UTF8String())) {
                // The parent is synced after the rename so the new entry itself is durable.
                platform::SyncDirectory(folder->UTF8String());
                return candidate;
            }
        }
    } catch (...) {
        try {
            IKQFile::RmDir(staging, true);
        } catch (...) {
            KQLog::Error("Error deleting temporary file.");
        }
        throw;
    }
}

bool ZorbUpdateUtils::IsSafeFolderName(IKQString* name)
{
    if (!name)
        return false;
    const std::string text = name->UTF8String();
    // Rejects names that could leave or alias their parent, and staging names, which cleanup would
    // delete.
    if (text.empty() || text == "." || text == ".." || IsStagingName(name))
        return false;
    for (unsigned char c : text) {
        // Separators and control bytes are refused; bytes from 0x80 up pass, so UTF-8 names are
        // allowed.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

IKQString* ZorbUpdateUtils::Sha256OfFile(IKQString* path)
{
    std::ifstream file(path->UTF8String(), std::ios::binary);
    if (!file)
        IKQException::Throw("Cannot read '%@'", path);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        IKQException::Throw("SHA-256 unavailable");
    std::vector<char> buffer(1 << 16);
    while (file) {
        // The last read is short and sets the stream's failure state, but its gcount bytes are
        // still hashed before the loop ends.
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    // End of file ends the loop normally; only bad() marks a real read error.
    if (file.bad())
        IKQException::Throw("Cannot read '%@'", path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    char pair[3];
    // Two lowercase hex digits per byte: SHA-256's 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return IKQString::UTF8String(hex.data(), hex.size());
}

void ZorbUpdateUtils::VerifySha256(IKQString* archive, IKQString* expected, IKQString* url)
{
    // A null digest skips the check; InstallExtension refuses that case itself during a signed
    // pass.
    if (!expected)
        return;
    std::string wanted = expected->UTF8String();
    // The expected digest is lowercased to match Sha256OfFile's lowercase hex, so "AB12..." and
    // "ab12..." agree.
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    IKQString* actual = Sha256OfFile(archive);
    if (wanted != actual->UTF8String()) {
        KQLog::Error("Checksum mismatch for %@: expected %s, got %@", url, wanted.c_str(), actual);
        IKQException::Throw("Checksum mismatch for %@: expected %s, got %@", url, wanted.c_str(), actual);
    }
}

IKQString* ZorbUpdateUtils::UnpackDownload(IKQString* archive, IKQString* url)
{
    try {
        // Extracts into the archive's own folder and returns whatever Extract returns.
        return IZIPExtractor::ZIPExtractor(archive, IKQPath::Directory(archive))->Extract();
    } catch (const kqfoundation::base::KQException& failure) {
        // Extraction failures are rethrown with the URL, so the message names the source archive.
        IKQException::Throw("archive %@: %@", url, failure.What());
    }
}

}
