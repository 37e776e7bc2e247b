#include <talvo_kta/ZorbUpdateUtils.h>

#include <talvo_kta/ProxyManager.h>
#include <talvo_kta/TlsOptions.h>

#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/util/KQLog.h>

#include "http/RequestLibraryScope.h"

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

constexpr const char* kInvalidResponseCode = "Invalid Response Code";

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
    void Keep() { m_path.Reset(); }

private:
    Ref<IKQString> m_path;
};

}

void ZorbUpdateUtils::SetupHttpLibrary(IKQString* url, wexa::HttpLibrary& library)
{
    if (auto* curl = dynamic_cast<wexa::CurlLibrary*>(&library)) {
        curl->setProxyEnvironmentAllowed(false);
        TlsOptions::Apply(*curl);
    }
    IProxySettings* settings = IProxyManager::ProxyManager()->GetProxySettingsForTargetURL(url);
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
    RequestLibraryScope scope(&library);

    PartialFileGuard guard(path);
    errno = 0;
    std::ofstream file(path->UTF8String(), std::ios::binary | std::ios::trunc);
    if (!file)
        kqfoundation::system::PosixError::Throw(errno, "Cannot create download file '%@'", path);
    wexa::HttpResponse response(&file, false);
    request.perform(response);
    if (!response.succeeded()) {
        KQLog::Error("Incorrect HTTP status code: %d", response.getStatus());
        throw wexa::HttpException(kInvalidResponseCode);
    }
    file.close();
    if (file.fail())
        kqfoundation::base::IKQException::Throw("Cannot write download file '%@'", path);
    guard.Keep();
    return path;
}

IKQString* ZorbUpdateUtils::GenerateUuid()
{
    // A fresh generator per call, seeded from the system's entropy.
    boost::uuids::basic_random_generator<boost::random::mt19937> generator;
    const std::string text = boost::uuids::to_string(generator());
    return IKQString::UTF8String(text.data(), text.size());
}

}
