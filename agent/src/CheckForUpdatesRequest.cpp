/*
 * Serves the check-for-updates request: a HEAD through the update module compares the server's
 * ETag with the caller's, and only when they differ does a CheckForUpdatesRunnable run the full
 * update pass on the main thread. The answer carries the ETag the caller should keep, an outcome
 * text and a status. The helpers convert between IKQString and the std::string form the module
 * uses, keeping null as no value.
 */
#include <talvo_kta/CheckForUpdatesRequest.h>

#include <talvo_kta/RequestFactory.h>
#include <talvo_kta/UpdateModule.h>

#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>

namespace talvo_kta {

using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::util::KQLog;

KQ_REGISTER_REQUEST(CheckForUpdatesRequest);

namespace {

// Gives the runnable its own strings, at +1 for AdoptRef; null stays null.
IKQString* ImmutableCopy(IKQString* text)
{
    return text ? IKQString::Create(text) : nullptr;
}

std::optional<std::string> Utf8(IKQString* text)
{
    if (!text)
        return std::nullopt;
    return std::string(text->UTF8String());
}

// Null for none; a new string otherwise (+1).
IKQString* CreateString(const std::optional<std::string>& text)
{
    return text ? IKQString::Create(IKQString::UTF8String(text->data(), text->size())) : nullptr;
}

}

void CheckForUpdatesRequest::DoExecute()
{
    IKQMap* parameters = GetParameters();
    IKQString* etag = OptionalValue<IKQString>(parameters, KQStringLiteral(ETAG_KEY));
    IKQString* url = OptionalValue<IKQString>(parameters, KQStringLiteral(UPDATREURL_KEY));
    if (!url) {
        KQLog::Error("CheckForUpdates: Update URL not set");
        kqfoundation::base::KQIllegalArgument::Throw("Empty URL parameter");
    }
    IKQMutableMap* results = GetResults();
    // The ETag answered starts empty; only an update pass that reports one replaces it.
    results->Set(KQStringLiteral(ETAG_KEY), IKQString::String());

    const updatemodule::HeadAnswer head = UpdateModule::Get().Head(url->UTF8String());
    UpdateModule::Rethrow(head.failure);
    const long status = head.status;
    if (status == 200) {
        // A first update (no ETag given, or no logs/ZorbManifest.xml in the working directory)
        // compares against an empty ETag, so any server ETag differs and a pass runs.
        if (IsInitialUpdate(etag))
            etag = IKQString::String();
        IKQString* newETag = head.etag ? AdoptRef(CreateString(head.etag)).AutoRelease() : nullptr;
        if (!newETag) {
            results->Set(KQStringLiteral(OUTCOME), KQSTR("the server sent no ETag: nothing checked"));
        } else if (!newETag->Equals(etag)) {
            KQLog::Debug("CheckForUpdates: different ETAGS recognized NEW etag = %@, OLD etag = %@", newETag, etag);
            if (IKQString* kept = InitiateUpdate(etag, url))
                results->Set(KQStringLiteral(ETAG_KEY), kept);
        } else {
            results->Set(KQStringLiteral(OUTCOME), KQSTR("already current"));
        }
        // Any 200 answers status 0, even when no ETag came or the pass gave none; every other
        // code, 304 or 404 alike, answers -1 with a message.
        results->Set(KQStringLiteral(STATUS), IKQNumber::Zero());
    } else {
        results->Set(KQStringLiteral(STATUS), IKQNumber::Int(-1));
        results->Set(KQStringLiteral(MESSAGE),
            IKQString::Format("Failed to check for updates with URL: %@. HTTP Result: %d ", url, static_cast<int>(status)));
    }
}

bool CheckForUpdatesRequest::IsInitialUpdate(IKQString* etag)
{
    if (!etag || etag->Length() == 0)
        return true;
    // A failure while checking for the manifest counts as not initial, so the caller's ETag is
    // still compared.
    try {
        IKQString* workingDir = kqfoundation::system::IKQEnvironment::Instance()->WorkingDirectory();
        if (IKQFile::Exists(IKQPath::Concat(workingDir, KQSTR("logs/ZorbManifest.xml"))))
            return false;
    } catch (const kqfoundation::base::KQException&) {
        KQLog::Error("CheckForUpdates: Access Denied on ZorbManifest.xml");
        return false;
    }
    KQLog::Debug("CheckForUpdates: ZorbManifest.xml doesn't exist");
    return true;
}

IKQString* CheckForUpdatesRequest::InitiateUpdate(IKQString* etag, IKQString* url)
{
    auto runnable = AdoptRef(new CheckForUpdatesRunnable(etag, url));
    // The whole pass (wexa's process-wide library, the installers) runs on
    // the main thread; two hosts checking at once are served in turn.
    kqfoundation::system::IKQRunLoop::RunOnMainThread(runnable, true);
    if (runnable->GetOutcome())
        GetResults()->Set(KQStringLiteral(OUTCOME), runnable->GetOutcome());
    // The runnable goes with this scope: the answer outlives it in our pool.
    return kqfoundation::KQAutoRelease(kqfoundation::KQRetain(runnable->GetResultETag()));
}

CheckForUpdatesRunnable::CheckForUpdatesRunnable(IKQString* oldETag, IKQString* url)
    : m_oldETag(AdoptRef(ImmutableCopy(oldETag)))
    , m_url(AdoptRef(ImmutableCopy(url)))
{
}

void CheckForUpdatesRunnable::Run()
{
    // Frees what the pass autoreleases on the main thread when Run returns.
    kqfoundation::base::AutoReleasePoolScope pool;
    // A null old ETag is passed as no value, not as an empty string.
    const updatemodule::PassAnswer pass = UpdateModule::Get().CheckForUpdates(Utf8(m_oldETag), m_url->UTF8String());
    UpdateModule::Rethrow(pass.failure);
    // When the pass gives no ETag or summary the member stays null, so InitiateUpdate leaves the
    // answer's ETag empty and sets no outcome.
    m_resultETag = AdoptRef(CreateString(pass.etag));
    m_outcome = AdoptRef(CreateString(pass.summary));
}

}
