#include <update/ZorbUpdate.h>

#include <update/ChannelTrust.h>
#include <update/ExtensionUpdateHandler.h>
#include <update/KestrumUpdateHandler.h>
#include <update/UpdateReport.h>
#include <update/ZorbUpdateUtils.h>

#include <kqfoundation/util/KQLog.h>

#include "http/TransferFailure.h"
#include "install/ManifestCheck.h"
#include "install/ManifestSignature.h"

#include <optional>

#include <wexa/CurlLibrary.h>
#include <wexa/HttpRequest.h>
#include <wexa/HttpResponse.h>

namespace talvo_kta {

using kqfoundation::util::KQLog;

namespace {

constexpr int kTransferTimeoutSeconds = 60;

// One exchange through the system proxy with the answer kept in memory;
// TransferFailure ("Invalid Response Code" with words) unless the status is 2xx.
void Exchange(wexa::HttpRequest::Method method, IKQString* url, wexa::HttpResponse& response)
{
    wexa::CurlLibrary library;
    ZorbUpdateUtils::SetupHttpLibrary(url, library);
    wexa::HttpRequest request(method, url->UTF8String(), "");
    request.setTimeout(kTransferTimeoutSeconds);
    http::PerformExplained(request, library, response, url->UTF8String());
}

}

IZorbUpdate* IZorbUpdate::ZorbUpdate()
{
    return kqfoundation::KQAutoRelease<IZorbUpdate>(new talvo_kta::ZorbUpdate());
}

IKQString* ZorbUpdate::GetCurrentETag(IKQString* url)
{
    wexa::HttpResponse response;
    Exchange(wexa::HttpRequest::HEAD, url, response);
    const std::string etag = response.getHeader("ETag");
    return IKQString::UTF8String(etag.data(), etag.size());
}

IKQString* ZorbUpdate::GetZorbManifest(IKQString* url, std::string* bytes)
{
    wexa::HttpResponse response;
    Exchange(wexa::HttpRequest::GET, url, response);
    const std::string redirected = http::RedirectNote(url->UTF8String(), response);
    if (!redirected.empty())
        UpdateReport::Note("manifest " + std::string(url->UTF8String()) + redirected);
    const std::string body = response.getBodyText();
    if (bytes)
        *bytes = body;
    return IKQString::UTF8String(body.data(), body.size());
}

IKQString* ZorbUpdate::CheckForUpdates(IKQString* oldETag, IKQString* url)
{
    UpdateReport::Begin();
    IKQString* newETag = nullptr;
    try {
        newETag = GetCurrentETag(url);
    } catch (...) {
        UpdateReport::Failed("manifest check: " + UpdateReport::Describe(std::current_exception()));
        return oldETag;
    }
    if (newETag && oldETag && newETag->Equals(oldETag))
        return oldETag;  // nothing changed since the host's check
    try {
        std::string bytes;
        IKQString* manifest = GetZorbManifest(url, &bytes);
        // Without trusted keys the signature is not looked at; with them,
        // nothing of the manifest is used before it verifies.
        std::string problem = CheckManifestSignature(url->UTF8String(), bytes);
        // A manifest that cannot be read is a failure, not an empty offer:
        // the host keeps its old ETag and the next check tries again.
        if (problem.empty())
            problem = ZorbManifestProblem(manifest);
        if (!problem.empty()) {
            KQLog::Error("Update manifest '%@' refused: %s", url, problem.c_str());
            UpdateReport::Failed("manifest " + std::string(url->UTF8String()) + ": " + problem);
            return oldETag;
        }
        try {
            ZorbUpdateUtils::RemoveLeftovers();
        } catch (const kqfoundation::base::KQException& failure) {
            KQLog::Error("Cannot remove what an earlier update left: %@", failure.What());
        }
        std::optional<ChannelTrust::SignedPass> signedPass;
        if (ChannelTrust::SignaturesRequired())
            signedPass.emplace();
        const bool extensionsFailed = IExtensionUpdateHandler::ExtensionUpdateHandler()->CheckForUpdates(manifest);
        const bool kestrumFailed = IKestrumUpdateHandler::KestrumUpdateHandler()->CheckForUpdates(manifest);
        if (extensionsFailed || kestrumFailed)
            return oldETag;
        return newETag;
    } catch (...) {
        const std::string why = UpdateReport::Describe(std::current_exception());
        KQLog::Error("Update failed: %s", why.c_str());
        UpdateReport::Failed("update: " + why);
    }
    return oldETag;
}

}
