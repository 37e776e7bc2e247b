/*
 * Unpacks a ZIP archive into a fresh, uniquely named subfolder of the target folder and returns
 * that subfolder's path. Package-library failures are turned into a short reason, logged and
 * rethrown as a KQ exception. On any failure the subfolder is removed first.
 */
#include <update/ZIPExtractor.h>

#include <update/ZorbUpdateUtils.h>

#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/util/KQLog.h>

#include <pkg/IPackage.h>
#include <pkg/PackageException.h>
#include <pkg/PackageExtractor.h>
#include <pkg/zip/ZipPackageFactory.h>

namespace talvo_kta {

using kqfoundation::base::IKQException;
using kqfoundation::io::IKQFile;
using kqfoundation::io::IKQPath;
using kqfoundation::util::KQLog;

namespace {

// The package library's structural codes all mean one thing to a person: the
// file is not a whole ZIP archive. Refusals and file-system failures keep
// their own account.
std::string ReasonInWords(const pkg::PkgException& failure)
{
    // Example: a file cut off before its end of central directory raises one of the first group of
    // codes and is reported as "truncated or not a ZIP archive". Codes not listed fall back to the
    // library's own description.
    switch (failure.getErrorCode()) {
    case pkg::kPkgErrReadCDH:
    case pkg::kPkgErrBadCDHSignature:
    case pkg::kPkgErrReadFileName:
    case pkg::kPkgErrReadExtraField:
    case pkg::kPkgErrReadFileComment:
    case pkg::kPkgErrBadLFHSignature:
    case pkg::kPkgErrTooManyCDEntries:
    case pkg::kPkgErrReadECD:
    case pkg::kPkgErrFindECD:
    case pkg::kPkgErrReadZip64ECDL:
    case pkg::kPkgErrBadZip64ECDLSignature:
    case pkg::kPkgErrReadZip64ECD:
    case pkg::kPkgErrBadZip64ECDSignature:
    case pkg::kPkgErrBadLFHSize:
    case pkg::kPkgErrNotAPackage:
        return "truncated or not a ZIP archive";
    case pkg::kPkgErrDecompressing:
        return "damaged archive data" + (failure.diagnostic().empty() ? std::string() : " (" + failure.diagnostic() + ")");
    default:
        return failure.describe();
    }
}

}

IZIPExtractor* IZIPExtractor::ZIPExtractor(IKQString* archive, IKQString* targetFolder)
{
    return kqfoundation::KQAutoRelease<IZIPExtractor>(new talvo_kta::ZIPExtractor(archive, targetFolder));
}

ZIPExtractor::ZIPExtractor(IKQString* archive, IKQString* targetFolder)
    : m_archive(archive)
    , m_targetFolder(targetFolder)
{
    kqfoundation::base::KQAssert::CheckNotNull(archive);
    kqfoundation::base::KQAssert::CheckNotNull(targetFolder);
}

IKQString* ZIPExtractor::Extract()
{
    if (!IKQFile::Exists(m_archive) || IKQFile::IsDirectory(m_archive))
        IKQException::Throw("ZIP file doesn't exist or is a directory.");
    // A new UUID per call keeps separate extractions into the same target folder apart.
    IKQString* output = IKQPath::Concat(m_targetFolder, ZorbUpdateUtils::GenerateUuid());
    IKQFile::MkDirs(output);
    std::string reason;
    try {
        // The extractor checks the whole directory (names, links, sizes,
        // ratios) before it writes anything, and never follows links.
        auto package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
            m_archive->UTF8String(), std::ios::in, nullptr, nullptr, nullptr);
        // This inner handler closes the package on any extraction failure before the outer
        // handlers remove the folder, so the package is closed on every path.
        try {
            pkg::PackageExtractor extractor(package, pkg::ExtractLimits {});
            extractor.extractTo(output->UTF8String());
        } catch (...) {
            package->closeWithoutSave();
            throw;
        }
        package->closeWithoutSave();
        return output;
    } catch (const pkg::PkgException& failure) {
        reason = ReasonInWords(failure);
    } catch (...) {
        IKQFile::RmDir(output, true);
        throw;
    }
    IKQFile::RmDir(output, true);
    KQLog::Error("Refused archive '%@': %s", m_archive.Get(), reason.c_str());
    IKQException::Throw("%s", reason.c_str());
}

}
