/*
 * Configures wexa libraries for update transfers and runs them. DownloadFile streams a body into a
 * uniquely named file under the download folder, and FetchText keeps a size-limited body in
 * memory. Both call SetupHttpLibrary first for TLS, redirect policy and proxy, then
 * PerformExplained. Failures caused by the local file or by the size limit are rethrown with their
 * own words instead of the server's.
 */
#include <update/ZorbUpdateUtils.h>

#include <update/ProxyManager.h>
#include <update/TlsOptions.h>
#include <update/UpdateReport.h>

#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/KQLog.h>

#include "http/LogRedaction.h"
#include "http/TransferFailure.h"
#include "http/TransferPolicy.h"

#include <wexa/CurlLibrary.h>
#include <wexa/HttpException.h>
#include <wexa/HttpRequest.h>
#include <wexa/HttpResponse.h>

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cerrno>
#include <fstream>

namespace talvo_kta {

using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::util::KQLog;

namespace {

// The download file could not be written: its path and, when the system gave
// one, its reason (a full disk, say).
[[noreturn]] void ThrowCannotWrite(IKQString* path, int error)
{
    // An error of 0 carries no system reason, so the plain exception is thrown instead.
    if (error)
        kqfoundation::system::PosixError::Throw(error, "Cannot write download file '%@'", path);
    kqfoundation::base::IKQException::Throw("Cannot write download file '%@'", path);
}

// Removes the download unless it was kept: no partial file survives a failure.
class PartialFileGuard {
public:
    explicit PartialFileGuard(IKQString* path) : m_path(path) { }
    ~PartialFileGuard()
    {
        if (m_path)
            IKQFile::TryDelete(m_path);
    }
    PartialFileGuard(const PartialFileGuard&) = delete;
    PartialFileGuard& operator=(const PartialFileGuard&) = delete;
    // Dropping the path turns the destructor into a no-op, so Keep must be the last step of a
    // success.
    void Keep() { m_path.Reset(); }

private:
    Ref<IKQString> m_path;
};

// A body kept in memory up to a limit: a longer one stops the transfer.
class BoundedResponse : public wexa::HttpResponse {
public:
    explicit BoundedResponse(std::size_t limit) : m_limit(limit) { }
    long writeBodyChunk(const char* data, long size) override
    {
        // Bytes are counted before the check, so with a limit of 10 two chunks of 6 reach 12 and
        // the second is refused; returning fewer bytes than given makes libcurl abort the
        // transfer.
        m_received += static_cast<std::size_t>(size > 0 ? size : 0);
        if (m_received > m_limit) {
            m_overflowed = true;
            return 0;
        }
        return wexa::HttpResponse::writeBodyChunk(data, size);
    }
    bool Overflowed() const { return m_overflowed; }

private:
    std::size_t m_limit;
    std::size_t m_received = 0;
    bool m_overflowed = false;
};

}

void ZorbUpdateUtils::SetupHttpLibrary(IKQString* url, wexa::HttpLibrary& library)
{
    // Only a curl-backed library gets environment proxies turned off, the TLS options and the
    // transfer policy; the proxy below is set on any library.
    if (auto* curl = dynamic_cast<wexa::CurlLibrary*>(&library)) {
        curl->setProxyEnvironmentAllowed(false);
        TlsOptions::Apply(*curl);
        http::ApplyTransferPolicy(*curl);
    }
    IProxySettings* settings = IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(url);
    // No settings or no proxy URL leaves the library without a proxy.
    if (!settings || !settings->GetProxyURL())
        return;
    const std::string proxy = settings->ProxyText()->UTF8String();
    if (settings->HasCredentials())
        library.setProxy(proxy, settings->GetProxyUsername()->UTF8String(), settings->GetProxyPassword()->UTF8String());
    else
        library.setProxy(proxy);
}

IKQString* ZorbUpdateUtils::DownloadFile(const std::string& url)
{
    IKQString* workingDir = kqfoundation::system::IKQEnvironment::Instance()->WorkingDirectory();
    IKQString* directory = IKQPath::Concat(workingDir, KQStringLiteral(kDownloadFolder));
    IKQFile::MkDirs(directory);
    IKQString* path = IKQPath::Concat(directory, GenerateUuid());

    wexa::CurlLibrary library;
    SetupHttpLibrary(IKQString::UTF8String(url.data(), url.size()), library);
    wexa::HttpRequest request(wexa::HttpRequest::GET, url, "");

    // The guard is declared before the stream, so the stream is destroyed, closing the file,
    // before the guard deletes it.
    PartialFileGuard guard(path);
    // errno is cleared so that a failed open reports its own reason rather than a stale one.
    errno = 0;
    std::ofstream file(path->UTF8String(), std::ios::binary | std::ios::trunc);
    if (!file)
        kqfoundation::system::PosixError::Throw(errno, "Cannot create download file '%@'", path);
    wexa::HttpResponse response(&file, false);
    // "Invalid Response Code" for a status outside 2xx, as callers expect,
    // with the URL, status and proxy in its words.
    try {
        http::PerformExplained(request, library, response, url);
    } catch (const TransferFailure&) {
        // The file failed, not the server: say so.
        if (const int error = response.getBodyWriteError())
            ThrowCannotWrite(path, error);
        throw;
    }
    const std::string redirected = http::RedirectNote(url, response);
    if (!redirected.empty())
        UpdateReport::Note("archive " + http::RedactUrlPassword(url) + redirected);
    errno = 0;
    // Closing flushes buffered bytes, so a full disk may first show up here rather than during the
    // transfer.
    file.close();
    if (file.fail())
        ThrowCannotWrite(path, errno);
    guard.Keep();
    return path;
}

std::string ZorbUpdateUtils::FetchText(const std::string& url, std::size_t maxBytes)
{
    wexa::CurlLibrary library;
    SetupHttpLibrary(IKQString::UTF8String(url.data(), url.size()), library);
    wexa::HttpRequest request(wexa::HttpRequest::GET, url, "");
    BoundedResponse response(maxBytes);
    try {
        http::PerformExplained(request, library, response, url);
    } catch (const TransferFailure&) {
        // The refused write makes libcurl fail the transfer, so a body over the limit arrives as a
        // TransferFailure and is rethrown with the limit in its words.
        if (response.Overflowed())
            throw TransferFailure("Invalid Response Code",
                http::RedactUrlPassword(url) + ": longer than " + std::to_string(maxBytes) + " bytes");
        throw;
    }
    return response.getBodyText();
}

IKQString* ZorbUpdateUtils::GenerateUuid()
{
    // A fresh generator per call, seeded from the system's entropy.
    boost::uuids::basic_random_generator<boost::random::mt19937> generator;
    const std::string text = boost::uuids::to_string(generator());
    return IKQString::UTF8String(text.data(), text.size());
}

}
