#pragma once
// "merx.checkforupdates": a HEAD on the update manifest on the request's
// thread; when its ETag differs from the host's (or no manifest was ever
// processed) the update pass runs on the main thread while this thread waits.

#include <talvo_kta/AbstractRequest.h>

#include <kqfoundation/thread/IKQRunnable.h>

namespace talvo_kta {

class CheckForUpdatesRequest final : public AbstractRequest {
public:
    static constexpr const char* ID = "merx.checkforupdates";
    static constexpr const char* ETAG_KEY = "etag";
    static constexpr const char* UPDATREURL_KEY = "updateurl";
    static constexpr const char* STATUS = "status";
    static constexpr const char* MESSAGE = "message";
    // Beyond the answer's usual keys: what the pass did, in words ("installed
    // … in …", "failed: …", "already current"), for the host to show.
    static constexpr const char* OUTCOME = "outcome";

    using AbstractRequest::AbstractRequest;

protected:
    void DoExecute() override;

private:
    bool IsInitialUpdate(IKQString* etag);
    IKQString* InitiateUpdate(IKQString* etag, IKQString* url);
};

// Carries the update pass to the main thread.
class CheckForUpdatesRunnable final : public kqfoundation::thread::IKQRunnable {
public:
    CheckForUpdatesRunnable(IKQString* oldETag, IKQString* url);
    void Run() override;
    // Null until Run has finished.
    IKQString* GetResultETag() { return m_resultETag.Get(); }
    IKQString* GetOutcome() { return m_outcome.Get(); }

private:
    Ref<IKQString> m_oldETag;
    Ref<IKQString> m_url;
    Ref<IKQString> m_resultETag;
    Ref<IKQString> m_outcome;
};

}
