#pragma once
// The extension installer: reads the offered extensions of an update
// manifest, compares them with those installed in the system and user
// extension folders, and installs the newer ones into
// <working dir>/extensions/<bundle id>/<version>[__N].
//
// An install never leaves a partial extension: the archive is unpacked and
// checked in the download folder, copied into a staging folder beside its
// target, synced, and renamed into place. Staging folders a crash left behind
// are removed at the start of the next pass.

#include <update/HttpTypes.h>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableList.h>

namespace talvo_kta {

using kqfoundation::data::IKQList;
using kqfoundation::data::IKQMutableList;

// One extension: offered (with URL, optional SHA-256) or installed (without).
class ExtensionManifest final : public IKQType {
public:
    ExtensionManifest(IKQString* bundleId, IKQString* bundleVersion, IKQString* url, IKQString* sha256 = nullptr);

    IKQString* GetBundleId() { return m_bundleId.Get(); }
    IKQString* GetBundleVersion() { return m_bundleVersion.Get(); }
    IKQString* GetURL() { return m_url.Get(); }
    // Lower-case hex digest the archive must have, or null.
    IKQString* GetSha256() { return m_sha256.Get(); }
    // Same bundle id and version text.
    bool Equals(IKQType* other) const override;
    void Describe(kqfoundation::data::IKQStringAppender& out) const override;

private:
    Ref<IKQString> m_bundleId;
    Ref<IKQString> m_bundleVersion;
    Ref<IKQString> m_url;
    Ref<IKQString> m_sha256;
};

class IExtensionUpdateHandler : public IKQType {
public:
    using IKQType::IKQType;
    // True when something failed (the host's ETag is then kept).
    virtual bool CheckForUpdates(IKQString* manifestText) = 0;

    // Autoreleased.
    static IExtensionUpdateHandler* ExtensionUpdateHandler();
};

class ExtensionUpdateHandler final : public IExtensionUpdateHandler {
public:
    bool CheckForUpdates(IKQString* manifestText) override;

    // Exposed for the tests: the manifests below `path` (see the notes in
    // the source), appended to `list`.
    static void GetExtensionManifestsFromFsRecursive(IKQString* path, IKQMutableList* list);
    static IKQList* ParseZorbManifest(IKQString* text);
    static IKQList* GetExtensionManifestsToUpdate(IKQList* installed, IKQList* offered);

private:
    static ExtensionManifest* ParseExtensionManifest(IKQString* text);
    static bool VerifyIntegrityOfDownloadedExtensionManifest(ExtensionManifest* offered, ExtensionManifest* downloaded);
    static IKQList* InstallExtensions(IKQList* list);
    static void InstallExtension(ExtensionManifest* manifest);
    static void PersistZorbManifest(IKQString* text);
};

}
