#include <talvo_kta/ZorbUpdate.h>

#include <talvo_kta/ExtensionUpdateHandler.h>
#include <talvo_kta/KestrumUpdateHandler.h>
#include <talvo_kta/UpdateReport.h>
#include <talvo_kta/ZorbUpdateUtils.h>

#include <kqfoundation/util/KQLog.h>

#include "http/RequestLibraryScope.h"

#include <wexa/CurlLibrary.h>
#include <wexa/HttpException.h>
#include <wexa/HttpRequest.h>
#include <wexa/HttpResponse.h>

namespace talvo_kta {

using kqfoundation::util::KQLog;

namespace {

constexpr int kTransferTimeoutSeconds = 60;

// One exchange through the system proxy with the answer kept in memory;
// wexa::HttpException "Invalid Response Code" unless the status is 2xx.
void Exchange(wexa::HttpRequest::Method method, IKQString* url, wexa::HttpResponse& response)
{
    wexa::CurlLibrary library;
    ZorbUpdateUtils::SetupHttpLibrary(url, library);
    wexa::HttpRequest request(method, url->UTF8String(), "");
    request.setTimeout(kTransferTimeoutSeconds);
    RequestLibraryScope scope(&library);
    request.perform(response);
    if (!response.succeeded()) {
        KQLog::Error("Incorrect HTTP status code: %d", response.getStatus());
        throw wexa::HttpException("Invalid Response Code");
    }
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

IKQString* ZorbUpdate::GetZorbManifest(IKQString* url)
{
    wexa::HttpResponse response;
    Exchange(wexa::HttpRequest::GET, url, response);
    const std::string body = response.getBodyText();
    return IKQString::UTF8String(body.data(), body.size());
}

IKQString* ZorbUpdate::CheckForUpdates(IKQString* oldETag, IKQString* url)
{
    UpdateReport::Begin();
    IKQString* newETag = nullptr;
    try {
        newETag = GetCurrentETag(url);
    } catch (const kqfoundation::base::KQException& failure) {
        UpdateReport::Failed(std::string("manifest check: ") + failure.What()->UTF8String());
        return oldETag;
    } catch (const std::exception& failure) {
        UpdateReport::Failed("manifest check: " + std::string(failure.what()));
        return oldETag;
    }
    if (newETag && oldETag && newETag->Equals(oldETag))
        return oldETag;  // nothing changed since the host's check
    try {
        IKQString* manifest = GetZorbManifest(url);
        try {
            ZorbUpdateUtils::RemoveLeftovers();
        } catch (const kqfoundation::base::KQException& failure) {
            KQLog::Error("Cannot remove what an earlier update left: %@", failure.What());
        }
        const bool extensionsFailed = IExtensionUpdateHandler::ExtensionUpdateHandler()->CheckForUpdates(manifest);
        const bool kestrumFailed = IKestrumUpdateHandler::KestrumUpdateHandler()->CheckForUpdates(manifest);
        if (extensionsFailed || kestrumFailed)
            return oldETag;
        return newETag;
    } catch (const kqfoundation::base::KQException& failure) {
        KQLog::Error("Update failed: %@", failure.What());
        UpdateReport::Failed(std::string("update: ") + failure.What()->UTF8String());
    } catch (const std::exception& failure) {
        KQLog::Error("Update failed: %s", failure.what());
        UpdateReport::Failed("update: " + std::string(failure.what()));
    }
    return oldETag;
}

}
