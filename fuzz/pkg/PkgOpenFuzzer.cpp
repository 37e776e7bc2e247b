// Opens arbitrary bytes as a package, walks every entry with its
// properties, reads every file's data and runs the extractor's checks. Any
// PackageException is an expected answer; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MemoryFile.h"
#include "pkg/BasePkgEntryIterator.h"
#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/IPkgPolicies.h"
#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"
#include "pkg/PackageExtractor.h"
#include "pkg/PropertyNames.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace {

// Reading stops here so that a declared size of gigabytes of zeros does
// not turn one input into a timeout; the stream checks still run on
// everything below it.
constexpr std::uint64_t kReadLimitPerEntry = 1 << 20;
constexpr std::uint64_t kReadLimitTotal = 8 << 20;

void readEverything(const pkg::SPRefType<pkg::IPackage>& package)
{
    static const int kProperties[] = {pkg::kPropDOSDate,  pkg::kPropDOSTime, pkg::kPropMacTypeCreator,
                                      pkg::kPropDateTime, pkg::kPropMacType, pkg::kPropMacCreator};
    std::string value;
    package->getProperty(pkg::kPropArchiveComment, value);
    package->getMIMEType();
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    pkg::BasePkgEntryIterator iterator(package, "");
    while (iterator.hasNext()) {
        pkg::SPRefType<pkg::IPkgEntry> entry = iterator.next();
        for (int name : kProperties)
            entry->getProperty(name, value);
        entry->isSymbolicLink();
        pkg::SPRefType<pkg::IPkgFile> file = entry->toFile();
        if (!file)
            continue;
        try {
            file->getSize64();
            file->getCRC32();
            pkg::SPRefType<pkg::IPkgStream> stream = file->open(std::ios::in, false);
            std::uint64_t read = 0;
            while (read < kReadLimitPerEntry && total < kReadLimitTotal) {
                stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                if (stream->gcount() <= 0)
                    break;
                read += static_cast<std::uint64_t>(stream->gcount());
                total += static_cast<std::uint64_t>(stream->gcount());
            }
            stream->close();
        } catch (const pkg::PkgException&) {
            // A damaged entry; go on with the next one.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (long policy : {0L, static_cast<long>(pkg::kMimetypeRepair)}) {
        pkg::PkgPolicies policies;
        policies.setPolicy(pkg::kPolicyMimetype, policy);
        try {
            pkg::SPRefType<pkg::IPackage> package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
                pkg::fuzz::MemoryFile::create(data, size), std::ios::in, nullptr, &policies, nullptr);
            readEverything(package);
            pkg::PackageExtractor extractor(package);
            extractor.check();
        } catch (const pkg::PkgException&) {
            // Refusing the input is a fine answer.
        }
        if (size < 30 || data[0] != 'P')
            break;  // the repair pass only matters for archives
    }
    return 0;
}
