#pragma once
// The runtime ("Kestrum") installer: installs the offered runtime into
// <working dir>/Kestrum/<version>[__N] when it is newer than every installed
// one, and rewrites the local manifest Kestrum/KestrumManifest.xml to name
// it. The version folder is staged and renamed into place, and the local
// manifest replaced through a synced temporary file, so a crash leaves the
// old runtime or the new one, whole.

#include <update/HttpTypes.h>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableList.h>

namespace talvo_kta {

using kqfoundation::data::IKQList;
using kqfoundation::data::IKQMutableList;

class Kestrum final : public IKQType {
public:
    Kestrum(IKQString* version, IKQString* releasePath, IKQString* debugPath, IKQString* source, IKQString* sha256 = nullptr);

    IKQString* GetVersion() { return m_version.Get(); }
    IKQString* GetReleasePath() { return m_releasePath.Get(); }
    IKQString* GetDebugPath() { return m_debugPath.Get(); }
    // The download URL (offered) or the manifest path (installed).
    IKQString* GetSource() { return m_source.Get(); }
    IKQString* GetSha256() { return m_sha256.Get(); }
    void Describe(kqfoundation::data::IKQStringAppender& out) const override;

private:
    Ref<IKQString> m_version;
    Ref<IKQString> m_releasePath;
    Ref<IKQString> m_debugPath;
    Ref<IKQString> m_source;
    Ref<IKQString> m_sha256;
};

class IKestrumUpdateHandler : public IKQType {
public:
    using IKQType::IKQType;
    // True when something failed.
    virtual bool CheckForUpdates(IKQString* manifestText) = 0;

    // Autoreleased.
    static IKestrumUpdateHandler* KestrumUpdateHandler();
};

class KestrumUpdateHandler final : public IKestrumUpdateHandler {
public:
    bool CheckForUpdates(IKQString* manifestText) override;

    // The runtimes a local manifest lists (autoreleased list of Kestrum).
    static IKQList* ParseKestrumsFromKestrumManifest(IKQString* path);

private:
    static bool IsUpdateAvailable(IKQString* text);
    static Kestrum* ParseKestrumManifest(IKQString* text);
    static void GetKestrumsFromFs(IKQString* folder, IKQMutableList* list);
    static IKQList* GetInstalledKestrums();
    static bool IsKestrumUpdateNecessary(Kestrum* offered, IKQList* installed);
    static bool VerifyIntegrityOfDownloadedKestrum(IKQString* folder, Kestrum* offered);
    static void InstallKestrum(Kestrum* offered);
    static void CreateLocalKestrumManifest(Kestrum* kestrum);
};

}
